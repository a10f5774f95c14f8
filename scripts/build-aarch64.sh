#!/usr/bin/env bash
# Cross-builds the plug-in for 64-bit ARM Linux (aarch64) with Debian's cross compilers and
# arm64 libraries into build/aarch64/ (the preset "aarch64"), where the signal path is the
# portable kernels:
#   ZM-5 Compressor.vst3/   the VST3 bundle (Contents/aarch64-linux/)
#   ZM-5 Compressor.lv2/    the LV2 bundle
#   zm5-compressor          the standalone program, which runs headless on a board without
#                           a screen (--headless)
#   zm5-render              the renderer
#   zm5-compressor-<version>-linux-aarch64.tar.gz   the four, to unpack on the ARM machine
# Usage: scripts/build-aarch64.sh [CMAKE_TARGET...]   (extra targets of the cross build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/aarch64"
build_dir="$out/cmake"
jobs="$(nproc)"

"$root/scripts/install-deps.sh" aarch64

# shellcheck source=scripts/cross-build.sh
. "$root/scripts/cross-build.sh"
cross_build aarch64 "$@"

# The products beside each other, as the .tar.gz holds them: the build's installation
# (cmake/Packaging.cmake), which cpack packs.
rm -rf "${out:?}/ZM-5 Compressor.vst3" "${out:?}/ZM-5 Compressor.lv2"
cmake --install "$build_dir" --prefix "$out"
rm -f "$build_dir"/*.tar.gz
(cd "$build_dir" && cpack)
packages=("$build_dir"/*.tar.gz)
mv "${packages[@]}" "$out/"
tarball="$(basename "${packages[0]}")"
echo "Built for aarch64: $out/$tarball"
