#!/usr/bin/env bash
# Builds the Release VST3 bundle and installs it into ~/.vst3, where Linux hosts look.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build/release"
bundle_name="ZM-5 Compressor.vst3"
install_dir="${VST3_INSTALL_DIR:-$HOME/.vst3}"

"$root/scripts/install-deps.sh" build

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZM5_BUILD_TESTS=OFF -DZM5_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --target ZM5Compressor_VST3 --parallel "$(nproc)"

mkdir -p "$install_dir"
rm -rf "${install_dir:?}/$bundle_name"
cp -R "$build_dir/ZM5Compressor_artefacts/Release/VST3/$bundle_name" "$install_dir/"
echo "Installed: $install_dir/$bundle_name"
