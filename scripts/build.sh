#!/usr/bin/env bash
# Builds the Release plug-in in its three formats and installs each where Linux looks for
# it: the VST3 bundle into ~/.vst3, the LV2 bundle into ~/.lv2 and the standalone program
# into ~/.local/bin as zm5-compressor. Then renders the demo through the installed VST3
# bundle: a synthesized guitar phrase at three settings and the measured curves, in one folder.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build/release"
artefacts="$build_dir/ZM5Compressor_artefacts/Release"
vst3_name="ZM-5 Compressor.vst3"
lv2_name="ZM-5 Compressor.lv2"
vst3_dir="${VST3_INSTALL_DIR:-$HOME/.vst3}"
lv2_dir="${LV2_INSTALL_DIR:-$HOME/.lv2}"
program_dir="${PROGRAM_INSTALL_DIR:-$HOME/.local/bin}"
demo_dir="${ZM5_DEMO_DIR:-$root/build/demo}"

"$root/scripts/install-deps.sh" build

cd "$root"
cmake --preset plugin
cmake --build --preset plugin --parallel "$(nproc)"

install_bundle() { # bundle folder, destination folder
    mkdir -p "$2"
    rm -rf "${2:?}/$(basename "$1")"
    cp -R "$1" "$2/"
    echo "Installed: $2/$(basename "$1")"
}
install_bundle "$artefacts/VST3/$vst3_name" "$vst3_dir"
install_bundle "$artefacts/LV2/$lv2_name" "$lv2_dir"
mkdir -p "$program_dir"
install -m 755 "$artefacts/Standalone/ZM-5 Compressor" "$program_dir/zm5-compressor"
echo "Installed: $program_dir/zm5-compressor (the standalone pedal)"

"$build_dir/zm5-render" --demo "$demo_dir" --plugin "$vst3_dir/$vst3_name"
echo "Renderer: $build_dir/zm5-render (see --help)"
echo "Demo: $demo_dir"
