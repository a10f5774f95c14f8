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

# shellcheck source=scripts/cross-build.sh
. "$root/scripts/cross-build.sh"
cross_build windows "$@"

# The products beside each other, as the installer and the .zip hold them: the build's
# installation (cmake/Packaging.cmake), which cpack packs into the .zip.
vst3="ZM-5 Compressor.vst3"
rm -rf "${out:?}/$vst3"
cmake --install "$build_dir" --prefix "$out"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")"
makensis -V2 -DVERSION="$version" -DPRODUCTS="$out" -DOUTFILE="$out/ZM-5 Compressor Setup.exe" \
    "$root/packaging/windows/installer.nsi"

rm -f "$build_dir"/*.zip
(cd "$build_dir" && cpack)
packages=("$build_dir"/*.zip)
mv "${packages[@]}" "$out/"
zip_name="$(basename "${packages[0]}")"

echo "Built in $out:"
echo "  $vst3, ZM-5 Compressor.exe, zm5-render.exe, ZM-5 Compressor Setup.exe, $zip_name"
