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
artefacts="$out/cmake/ZM5Compressor_artefacts/Release"
jobs="$(nproc)"

"$root/scripts/install-deps.sh" aarch64

# shellcheck source=scripts/cross-build.sh
. "$root/scripts/cross-build.sh"
cross_build aarch64 "$@"

vst3="ZM-5 Compressor.vst3"
lv2="ZM-5 Compressor.lv2"
rm -rf "${out:?}/$vst3" "${out:?}/$lv2"
cp -R "$artefacts/VST3/$vst3" "$artefacts/LV2/$lv2" "$out/"
cp "$out/cmake/zm5-render" "$out/"
cp "$artefacts/Standalone/ZM-5 Compressor" "$out/zm5-compressor"

version="$(sed -n 's/^project(ZM5Compressor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
tarball="zm5-compressor-$version-linux-aarch64.tar.gz"
rm -f "$out/$tarball"
(cd "$out" && tar -czf "$tarball" "$vst3" "$lv2" zm5-compressor zm5-render)
echo "Built for aarch64: $out/$tarball"
