#!/usr/bin/env bash
# Checks the Debian package and the .tar.gz that cpack made: the three formats and
# zm5-render where Debian puts them, the licence, README and changelog, the libraries it
# depends on as dpkg-shlibdeps found them, the same tree in both, no error from lintian,
# and, unpacked, a bundle that lilv finds and programs that run.
# Usage: tests/check-package.sh PACKAGE.deb PACKAGE.tar.gz
set -euo pipefail

deb="$1"
tarball="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ *\.\//, ""); print }' | grep -v '/$' | sort >"$work/deb-files"
cat "$work/deb-files"
while read -r expected; do
    grep -Fxq "$expected" "$work/deb-files" || fail "the package lacks $expected"
done <<'FILES'
usr/bin/zm5-compressor
usr/bin/zm5-render
usr/lib/vst3/ZM-5 Compressor.vst3/Contents/x86_64-linux/ZM-5 Compressor.so
usr/lib/lv2/ZM-5 Compressor.lv2/manifest.ttl
usr/lib/lv2/ZM-5 Compressor.lv2/dsp.ttl
usr/lib/lv2/ZM-5 Compressor.lv2/ui.ttl
usr/lib/lv2/ZM-5 Compressor.lv2/libZM-5 Compressor.so
usr/share/doc/zm5-compressor/copyright
usr/share/doc/zm5-compressor/README
usr/share/doc/zm5-compressor/changelog.gz
FILES

depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for library in libc6 libstdc++6 libasound2 libfreetype6; do
    [[ "$depends" == *"$library"* ]] || fail "Depends does not name $library"
done

# The archive holds the same tree under its own top folder.
tar -tzf "$tarball" | grep -v '/$' | sed 's|^[^/]*/||' | sort >"$work/tar-files"
diff -u "$work/deb-files" "$work/tar-files" || fail "the .tar.gz holds another tree than the package"

lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || true
cat "$work/lintian"
if grep -q '^E:' "$work/lintian"; then
    fail "lintian reports errors"
fi

dpkg-deb -x "$deb" "$work/root"
LV2_PATH="$work/root/usr/lib/lv2" lv2ls | grep -Fxq "https://kestrine-verada.example/plugins/zm5-compressor" ||
    fail "lilv finds no plug-in in the unpacked LV2 bundle"
"$work/root/usr/bin/zm5-render" --help >/dev/null || fail "the packaged zm5-render does not run"
"$work/root/usr/bin/zm5-render" --plot "$work/plots" --plugin "$work/root/usr/lib/vst3/ZM-5 Compressor.vst3" >/dev/null ||
    fail "the packaged zm5-render cannot measure the packaged VST3"

if ((failures > 0)); then
    exit 1
fi
echo "Package: $(basename "$deb") and $(basename "$tarball") as expected"
