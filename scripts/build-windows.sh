#!/usr/bin/env bash
# Cross-builds the plug-in for 64-bit Windows with MinGW-w64 into build/windows/:
#   ZM-5 Compressor.vst3/          the VST3 bundle (Contents/x86_64-win/ZM-5 Compressor.vst3)
#   ZM-5 Compressor.exe            the standalone program
#   zm5-render.exe                 the renderer
#   ZM-5 Compressor Setup.exe      the installer
#   ZM-5 Compressor-<version>-windows-x64.zip   the same files, to install by hand
# Every program and the plug-in need only the DLLs that come with Windows.
# Usage: scripts/build-windows.sh [CMAKE_TARGET...]   (extra targets of the cross build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/windows"
build_dir="$out/cmake"
deps="$out/deps"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="$(nproc)"

"$root/scripts/install-deps.sh" windows

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi

# apt-get source needs a deb-src entry; without one, the script adds one for the suite the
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

# libpng and libjpeg as static MinGW libraries, built once from Debian's own source packages
# into deps/prefix. The framework's JPEG reader includes libjpeg-turbo's internal header
# jpegint.h, which an installation leaves out, and declares the library's `boolean` inside a
# namespace of its own, which libjpeg-turbo's Windows configuration leaves out whenever a
# Windows header has declared it first: the prefix gets the header, and the declaration
# unconditionally (C++ allows a typedef to be repeated; both name unsigned char).
build_image_libraries() {
    local prefix="$deps/prefix"
    if [[ -f "$prefix/.complete" ]]; then
        return
    fi
    ensure_debian_sources
    rm -rf "$deps"
    mkdir -p "$deps/src"
    (cd "$deps/src" && apt-get source -qq libpng1.6 libjpeg-turbo)
    local png_src jpeg_src
    png_src="$(find "$deps/src" -maxdepth 1 -type d -name 'libpng1.6-*')"
    jpeg_src="$(find "$deps/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*')"
    local common=(-G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$prefix")
    cmake -S "$png_src" -B "$deps/build-png" "${common[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
        -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include >/dev/null
    cmake --build "$deps/build-png" --target install --parallel "$jobs" >/dev/null
    cmake -S "$jpeg_src" -B "$deps/build-jpeg" "${common[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
        -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF >/dev/null
    cmake --build "$deps/build-jpeg" --target install --parallel "$jobs" >/dev/null
    cp "$jpeg_src/jpegint.h" "$prefix/include/"
    sed -i 's|^#ifndef __RPCNDR_H__ .*|#if 1 /* declared in any case; see scripts/build-windows.sh */|' \
        "$prefix/include/jconfig.h"
    touch "$prefix/.complete"
}

build_image_libraries

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root"
    export CCACHE_NOHASHDIR=1
fi

# Debian's framework package is the same for every target; the cross build is pointed at it.
juce_dir="$(dirname "$(dpkg -L juce-modules-source | grep '/JUCEConfig.cmake$' | head -n 1)")"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DJUCE_DIR="$juce_dir" -DCMAKE_FIND_ROOT_PATH="$deps/prefix" -DZM5_WARNINGS_AS_ERRORS=ON -DZM5_BUILD_BENCHMARKS=OFF "${launcher[@]}"
cmake --build "$build_dir" --parallel "$jobs" \
    --target ZM5Compressor_VST3 ZM5Compressor_Standalone zm5_render "$@"

# The products beside each other, as the installer and the .zip hold them.
artefacts="$build_dir/ZM5Compressor_artefacts/Release"
vst3="ZM-5 Compressor.vst3"
rm -rf "${out:?}/$vst3"
cp -R "$artefacts/VST3/$vst3" "$out/"
cp "$artefacts/Standalone/ZM-5 Compressor.exe" "$build_dir/zm5-render.exe" "$out/"
# Windows' editors read the licence with its own line ends.
sed 's/$/\r/' "$root/LICENSE" >"$out/LICENSE.txt"

version="$(sed -n 's/^project(ZM5Compressor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
makensis -V2 -DVERSION="$version" -DPRODUCTS="$out" -DOUTFILE="$out/ZM-5 Compressor Setup.exe" \
    "$root/packaging/windows/installer.nsi"

zip_name="ZM-5 Compressor-$version-windows-x64.zip"
rm -f "$out/$zip_name"
(cd "$out" && zip -q -r -X "$zip_name" "$vst3" "ZM-5 Compressor.exe" zm5-render.exe LICENSE.txt)

echo "Built in $out:"
echo "  $vst3, ZM-5 Compressor.exe, zm5-render.exe, ZM-5 Compressor Setup.exe, $zip_name"
