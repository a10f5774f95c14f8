#!/usr/bin/env bash
# Builds the Release plug-in and makes the Debian package and a .tar.gz of the same tree
# with cpack: the VST3 in /usr/lib/vst3, the LV2 in /usr/lib/lv2, zm5-compressor and
# zm5-render in /usr/bin. Install the package with: sudo apt install ./zm5-compressor_*.deb
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build/package"

"$root/scripts/install-deps.sh" build

# The package workflow of CMakePresets.json: configure, build, cpack. Packages of an
# earlier version go first.
rm -f "$build_dir"/zm5-compressor[_-]*.{deb,tar.gz}
cd "$root"
CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" cmake --workflow --preset package
echo "Package: $(ls "$build_dir"/zm5-compressor_*.deb)"
echo "Archive: $(ls "$build_dir"/zm5-compressor-*.tar.gz)"
