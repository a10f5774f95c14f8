#!/usr/bin/env bash
# The Windows build's checks: the artefacts themselves, then, under Wine in a fresh prefix of
# the build tree with no audio driver, the tests of the hosted bundle and of the windows,
# the renderer against the Linux one, and the installer and uninstaller.
# Usage: tests/windows/check-under-wine.sh WINDOWS_OUT LINUX_RENDERER
#   WINDOWS_OUT     build/windows, as scripts/build-windows.sh leaves it (with zm5_windows_tests)
#   LINUX_RENDERER  the Linux build's zm5-render, whose output the Windows one must match
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$(cd "$1" && pwd)"
linux_render="$2"
vst3="ZM-5 Compressor.vst3"
module="$out/$vst3/Contents/x86_64-win/$vst3"
work="$out/checks"
rm -rf "$work"
mkdir -p "$work"

# shellcheck source=tests/largest-difference.sh
source "$here/../largest-difference.sh"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

echo "--- the artefacts"
# The Windows bundle layout: the module, and nothing for another system.
[[ -f "$module" ]] || fail "no module at $module"
[[ "$(find "$out/$vst3" -type f | wc -l)" == 1 ]] || fail "the bundle holds more than its module: $(find "$out/$vst3" -type f)"
# Every binary imports only DLLs that come with Windows, and the module exports what hosts call.
system_dlls="advapi32 comdlg32 dxgi gdi32 imm32 kernel32 msvcrt ole32 oleaut32 shell32 shlwapi user32 version wininet winmm ws2_32 wsock32 dwmapi crypt32 comctl32 uxtheme d2d1 dwrite shcore opengl32 iphlpapi winhttp rpcrt4 setupapi"
for binary in "$module" "$out/ZM-5 Compressor.exe" "$out/zm5-render.exe"; do
    while read -r dll; do
        [[ " $system_dlls " == *" ${dll,,} "* ]] || fail "$(basename "$binary") imports $dll, which Windows does not have"
    done < <(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\tDLL Name: \(.*\)\.[dD][lL][lL]$/\1/p')
done
exports="$(x86_64-w64-mingw32-objdump -p "$module" | awk '/\[Ordinal\/Name Pointer\] Table/ { table = 1; next } table && NF == 0 { table = 0 } table { print $NF }')"
for entry in GetPluginFactory InitDll ExitDll; do
    grep -qx "$entry" <<<"$exports" || fail "the module does not export $entry"
done
echo "system DLLs only; exports GetPluginFactory, InitDll, ExitDll"

# A fresh prefix: no audio driver, so that the programs see no audio device as on a machine
# without a sound card, and no offer to install Mono or Gecko.
export WINEPREFIX="$out/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
rm -rf "$WINEPREFIX"
started=$SECONDS
wine wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d "" /f >/dev/null 2>&1
wineserver -w
echo "--- a fresh Wine prefix in $((SECONDS - started)) s"

echo "--- the hosted bundle and the windows"
tests="$out/cmake/tests/zm5_windows_tests_artefacts/Release/zm5_windows_tests.exe"
"$here/../run-with-display.sh" wine "$tests" 2>&1 | tee "$work/tests.log"
grep -q '^\[  PASSED  \] [1-9]' "$work/tests.log" || fail "the tests under Wine did not all pass"
! grep -q "JUCE Assertion failure\|^\[  FAILED  \]" "$work/tests.log" || fail "the tests under Wine failed"
wineserver -w

echo "--- the renderer against the Linux build's"
# The largest magnitude of the difference of two files, from sox's peak level of their
# difference in dB ("-inf" when they are equal).
windows_path() {
    echo "Z:${1//\//\\}"
}
wine "$out/zm5-render.exe" --demo "$(windows_path "$work/demo-windows")" --plugin "$(windows_path "$out/$vst3")" >/dev/null
"$linux_render" --demo "$work/demo-linux" >/dev/null
# The demo phrase (24-bit) at its three settings, and the clean phrase as 32-bit floats
# through the same settings and a hot one that drives the soft clipper hard, which shows
# differences below the 24-bit step too.
sox "$work/demo-linux/phrase-clean.wav" -e floating-point -b 32 "$work/clean-float.wav"
worst=0
compare() {
    local difference
    difference="$(largest_difference "$work/$1" "$work/$2")"
    echo "$1 against $2: largest difference $difference"
    awk -v d="$difference" 'BEGIN { exit !(d <= 1e-6) }' || fail "$1 differs from $2 by $difference"
    worst="$(awk -v a="$worst" -v b="$difference" 'BEGIN { print (b > a ? b : a) }')"
}
while read -r name level tone attack sustain; do
    settings=(--level "$level" --tone "$tone" --attack "$attack" --sustain "$sustain")
    wine "$out/zm5-render.exe" "$(windows_path "$work/clean-float.wav")" "$(windows_path "$work/$name-windows.wav")" \
        --plugin "$(windows_path "$out/$vst3")" "${settings[@]}" >/dev/null
    "$linux_render" "$work/clean-float.wav" "$work/$name-linux.wav" "${settings[@]}" >/dev/null
    if [[ -f "$work/demo-linux/phrase-$name.wav" ]]; then
        compare "demo-windows/phrase-$name.wav" "demo-linux/phrase-$name.wav"
    fi
    compare "$name-windows.wav" "$name-linux.wav"
done <<'SETTINGS'
light 0.5 0.6 0.3 0.2
sustain 0.6 0.5 0.5 0.65
squash 0.8 0.35 1 1
hot 1 0.5 0.5 1
SETTINGS
echo "largest difference from the Linux renderer: $worst"
wineserver -w

echo "--- the installer and the uninstaller"
drive_c="$WINEPREFIX/drive_c"
listing() {
    (cd "$drive_c" && find "Program Files" "ProgramData" -mindepth 1 | sort)
}
listing >"$work/before.txt"
wine "$out/ZM-5 Compressor Setup.exe" /S
wineserver -w
listing >"$work/installed.txt"
installed_files=(
    "Program Files/Common Files/VST3/$vst3/Contents/x86_64-win/$vst3"
    "Program Files/ZM-5 Compressor/ZM-5 Compressor.exe"
    "Program Files/ZM-5 Compressor/zm5-render.exe"
    "Program Files/ZM-5 Compressor/LICENSE.txt"
    "Program Files/ZM-5 Compressor/Uninstall.exe"
    "ProgramData/Microsoft/Windows/Start Menu/Programs/ZM-5 Compressor.lnk"
)
for file in "${installed_files[@]}"; do
    [[ -f "$drive_c/$file" ]] || fail "the installer did not install $file"
done
cmp -s "$drive_c/${installed_files[0]}" "$module" || fail "the installed module is not the built one"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZM-5 Compressor' /v UninstallString >/dev/null 2>&1 ||
    fail "the installer did not register its uninstaller"
echo "installed: $(comm -13 "$work/before.txt" "$work/installed.txt" | wc -l) files and folders"
# The installed renderer finds the installed bundle by itself.
wine "$drive_c/Program Files/ZM-5 Compressor/zm5-render.exe" "$(windows_path "$work/clean-float.wav")" \
    "$(windows_path "$work/installed.wav")" --sustain 0.65 --level 0.6 >/dev/null
difference="$(largest_difference "$work/installed.wav" "$work/sustain-windows.wav")"
[[ "$difference" == 0 ]] || fail "the installed renderer's output differs by $difference"
wine "$drive_c/Program Files/ZM-5 Compressor/Uninstall.exe" /S
wineserver -w
listing >"$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt"; then
    fail "the uninstaller left the files above behind"
fi
! wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZM-5 Compressor' >/dev/null 2>&1 ||
    fail "the uninstaller left its registry entry"
echo "the uninstaller removed everything the installer added"
