#!/usr/bin/env bash
# Installs, with apt, whatever the build needs and the machine lacks.
# Usage: scripts/install-deps.sh [build|test|peers|windows|aarch64]
#   build   what building the plug-in and zm5-render needs
#   test    that and what the tests need
#   peers   that and the other compressors the peer benchmark runs against
#   windows what the Windows cross build needs (scripts/build-windows.sh), and Wine; and
#           apt's deb-src entry for the Debian sources that the build fetches
#   aarch64 what the 64-bit ARM cross build needs (scripts/build-aarch64.sh): the cross
#           compilers, the arm64 libraries through Debian's multiarch (apt then keeps the
#           machine's own copies of shared libraries at the same versions, and may update
#           them), and qemu to run what was built
set -euo pipefail

build_packages=(
    cmake ninja-build g++ pkg-config libflac-dev
    juce-modules-source
    # The LV2 plug-in's own wrapper is written against the LV2 headers.
    lv2-dev
    # The standalone program plays through ALSA, or through JACK when its server runs.
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libxrender-dev
    fonts-dejavu-core
    # JUCE 7 finds font folders through /etc/fonts/fonts.conf; without it no text is drawn.
    fontconfig-config
    # cpack's Debian package: file finds the binaries, dpkg-shlibdeps their dependencies.
    file dpkg-dev
)
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev clang-format ccache
    xvfb xauth xdotool openbox
    # The fuzzers are built with clang; libFuzzer and clang's sanitizer runtimes come with
    # libclang-rt-14-dev. gcc's own sanitizer runtimes come with gcc.
    clang libclang-rt-14-dev
    # The LV2 bundle read by lilv's tools and checked by the LV2 validator (sord_validate).
    lilv-utils sordi
    # The LV2 bundle rendered in a host of its own: Ardour, headless, and sox for the audio.
    ardour sox
    # The LV2 bundle played by three headless hosts: lv2file, GStreamer's lv2 element with
    # gst-launch-1.0, and ecasound; python3 compares their renders bit for bit.
    lv2file gstreamer1.0-tools gstreamer1.0-plugins-bad ecasound python3
    # The Debian package's checks.
    lintian
    # Live audio: a JACK server with its dummy driver, and jalv, the reference LV2 host.
    jackd2 jalv
    # The standalone program through PipeWire's JACK (pw-jack), on a private PipeWire server
    # with WirePlumber and a session bus of the test's own.
    pipewire pipewire-jack pipewire-alsa wireplumber dbus
)

# The Windows cross build: MinGW-w64 with posix threads, zlib for it, the tools that fetch
# and unpack Debian's libpng and libjpeg sources, GoogleTest's sources, NSIS for the
# installer, zip, and Wine to run what was built.
windows_packages=(
    mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
    dpkg-dev googletest nsis zip wine wine64
)

# The 64-bit ARM cross build: the compilers, the arm64 libraries that the framework links
# (ALSA, FreeType, fontconfig, libpng, libjpeg; FLAC for the renderer), the arm64 C++
# runtime and program loader for qemu, GoogleTest's sources, and python3, with which
# scripts/render-corpus.sh writes its signals.
aarch64_packages=(
    g++-aarch64-linux-gnu qemu-user googletest python3
    libasound2-dev:arm64 libfreetype-dev:arm64 libfontconfig-dev:arm64 libflac-dev:arm64
    libpng-dev:arm64 libjpeg-dev:arm64 libstdc++6:arm64
    # The standalone program: the framework compiles against the headers of X11, its
    # extensions and JACK (the same for every architecture; the amd64 packages above have
    # them too) and loads their libraries at run time. With the arm64 libraries, qemu runs
    # it as on an ARM system that has them, with no display or JACK server to reach.
    libx11-dev:arm64 libxext-dev:arm64 libxinerama-dev:arm64 libxrandr-dev:arm64
    libxcursor-dev:arm64 libxcomposite-dev:arm64 libxrender-dev:arm64 libjack-jackd2-0:arm64
)

# The compressors that scripts/peer-benchmark.sh times the plug-in against.
peer_packages=(x42-plugins lsp-plugins-lv2 zam-plugins swh-lv2)

wanted=("${build_packages[@]}")
case "${1:-build}" in
    test) wanted+=("${test_packages[@]}") ;;
    peers) wanted+=("${test_packages[@]}" "${peer_packages[@]}") ;;
    windows) wanted+=("${windows_packages[@]}") ;;
    aarch64) wanted+=("${aarch64_packages[@]}") ;;
esac

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi

if [[ "${1:-build}" == aarch64 ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "Adding arm64 to dpkg's architectures, for the arm64 libraries"
    "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing missing packages: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Windows build fetches libpng and libjpeg with apt-get source, which needs a deb-src
# entry; without one, the script adds one for the suite the
# machine runs, from the same mirror and with the same signing key as its own entry.
ensure_debian_sources() {
    if apt-get source --print-uris -qq libpng1.6 >/dev/null 2>&1; then
        return
    fi
    local codename
    codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    local list=/etc/apt/sources.list.d/debian.sources
    local entry
    if [[ -f "$list" ]]; then
        entry="$(awk -v RS= -v suite="$codename" 'NR == 1 {
            gsub(/Types: deb\n/, "Types: deb-src\n"); gsub(/Suites: [^\n]*/, "Suites: " suite); print; exit }' "$list")"
        echo "$entry" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/zm5-deb-src.sources >/dev/null
    else
        entry="$(awk -v suite="$codename" '$1 == "deb" && $3 == suite { $1 = "deb-src"; print; exit }' /etc/apt/sources.list)"
        echo "$entry" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/zm5-deb-src.list >/dev/null
    fi
    echo "Added Debian's source packages for $codename to apt's sources"
    "${sudo_cmd[@]}" apt-get update -qq
}

if [[ "${1:-build}" == windows ]]; then
    ensure_debian_sources
fi
