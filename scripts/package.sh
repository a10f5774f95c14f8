#!/usr/bin/env bash
# Builds the Release plug-in and makes the Debian package and a .tar.gz of the same tree
# with cpack: the VST3 in /usr/lib/vst3, the LV2 in /usr/lib/lv2, zm5-compressor and
# zm5-render in /usr/bin. Install the package with: sudo apt install ./zm5-compressor_*.deb
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build/package"

"$root/scripts/install-deps.sh" build

cd "$root"
cmake --preset package
cmake --build --preset package --parallel "$(nproc)"
rm -f "$build_dir"/zm5-compressor[_-]*.{deb,tar.gz}
(cd "$build_dir" && cpack)
echo "Package: $(ls "$build_dir"/zm5-compressor_*.deb)"
echo "Archive: $(ls "$build_dir"/zm5-compressor-*.tar.gz)"
