#!/usr/bin/env bash
# Installs the Debian package with apt on a clean Debian 12 system (a minimal one made with
# debootstrap, in a folder) and checks what hosts and users then have: apt finds every
# library the package depends on, the three formats and both programs are where Debian
# puts them, lilv lists the LV2 under its URI, and zm5-render, with no --plugin, finds the
# installed VST3 and renders the demo phrase through it.
# It downloads a base system (about 200 MB once; the folder is kept for later runs), needs
# root, and takes some minutes, so the tests do not run it; run it after making a package.
# Usage: tests/check-clean-install.sh PACKAGE.deb [SYSTEM-FOLDER]
set -euo pipefail

deb="$(realpath "$1")"
system="${2:-/var/tmp/zm5-clean-bookworm}"
uri="https://kestrine-verada.example/plugins/zm5-compressor"

if [[ "$(id -u)" != 0 ]]; then
    echo "needs root (debootstrap and chroot)" >&2
    exit 2
fi

command -v debootstrap >/dev/null || apt-get install -y debootstrap
if [[ ! -x "$system/usr/bin/apt-get" ]]; then
    debootstrap --variant=minbase bookworm "$system" http://deb.debian.org/debian
fi

# A fresh copy of the base system for each run, so that nothing of an earlier install
# remains.
work="$(mktemp -d)"
cleanup() {
    umount "$work/root/dev/pts" "$work/root/proc" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp -a "$system" "$work/root"
cp /etc/resolv.conf "$work/root/etc/resolv.conf"
cp "$deb" "$work/root/tmp/"
mount -t proc proc "$work/root/proc"
mount -t devpts devpts "$work/root/dev/pts"

chroot "$work/root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
    /bin/bash -euo pipefail -c "
        apt-get update -qq
        apt-get install -y -qq /tmp/$(basename "$deb") lilv-utils >/dev/null
        for path in '/usr/lib/vst3/ZM-5 Compressor.vst3/Contents/x86_64-linux/ZM-5 Compressor.so' \
                    '/usr/lib/lv2/ZM-5 Compressor.lv2/manifest.ttl' /usr/bin/zm5-compressor /usr/bin/zm5-render; do
            test -e \"\$path\" || { echo \"FAIL: \$path is not installed\"; exit 1; }
        done
        lv2ls | grep -Fxq '$uri' || { echo 'FAIL: lv2ls does not list $uri'; exit 1; }
        cd /tmp && zm5-render --demo demo
        for file in phrase-clean.wav phrase-light.wav phrase-squash.wav; do
            test -s \"demo/\$file\" || { echo \"FAIL: the demo has no \$file\"; exit 1; }
        done
        echo 'The package installs cleanly; hosts find the VST3 and the LV2, and zm5-render renders the demo.'
    "
