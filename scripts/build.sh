#!/usr/bin/env bash
# Builds the Release VST3 bundle, installs it into ~/.vst3, where Linux hosts look, and
# renders the demo through the installed bundle: a synthesized guitar phrase at three
# settings and the measured curves, in one folder.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build/release"
bundle_name="ZM-5 Compressor.vst3"
install_dir="${VST3_INSTALL_DIR:-$HOME/.vst3}"
demo_dir="${ZM5_DEMO_DIR:-$root/build/demo}"

"$root/scripts/install-deps.sh" build

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZM5_BUILD_TESTS=OFF -DZM5_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --target ZM5Compressor_VST3 zm5_render --parallel "$(nproc)"

mkdir -p "$install_dir"
rm -rf "${install_dir:?}/$bundle_name"
cp -R "$build_dir/ZM5Compressor_artefacts/Release/VST3/$bundle_name" "$install_dir/"
echo "Installed: $install_dir/$bundle_name"

"$build_dir/zm5-render" --demo "$demo_dir" --plugin "$install_dir/$bundle_name"
echo "Renderer: $build_dir/zm5-render (see --help)"
echo "Demo: $demo_dir"
