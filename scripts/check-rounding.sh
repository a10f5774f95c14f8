#!/usr/bin/env bash
# Builds zm5-rounding-check (tools/rounding-check/) and runs it on every argument that the
# signal path gives the C library's powf, exp2f and expf (docs/exactness.md):
#   native   on this machine's C library, with the versions of the functions that this
#            processor picks and, on x86-64 with AVX2 and fused multiply-adds, again with the
#            versions for processors without them (which glibc's tunables then pick); built
#            in build/rounding/
#   aarch64  cross-built for 64-bit ARM (scripts/install-deps.sh aarch64 installs the
#            compilers, Debian's arm64 C library and qemu) and run under qemu-aarch64 on that
#            library; built in build/rounding-aarch64/
#   all      both
# Options after the first word go to the tool (--every N for a quick look). The tool uses
# ZM5_ROUNDING_THREADS threads (2 by default).
# Usage: scripts/check-rounding.sh [native|aarch64|all] [TOOL OPTION...]   (native by default)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
which="${1:-native}"
shift || true
options=("$@")
threads="${ZM5_ROUNDING_THREADS:-2}"
failed=0

build() {
    local folder="$1"
    shift
    cmake -S "$root/tools/rounding-check" -B "$folder" -G Ninja "$@" >/dev/null
    cmake --build "$folder" --parallel 2
}

# Runs the tool as LABEL; a failure is remembered, and the other runs still go ahead.
run() {
    local label="$1"
    shift
    echo "--- $label"
    local started=$SECONDS
    if ! "$@" --threads "$threads" "${options[@]}"; then
        failed=1
    fi
    echo "--- $label: $((SECONDS - started)) s"
}

check_native() {
    build "$root/build/rounding"
    local tool="$root/build/rounding/zm5-rounding-check"
    run "native" "$tool"
    # glibc picks its expf, exp2f and powf for AVX2 with fused multiply-adds where the
    # processor has both; hiding them gives the versions that other processors run.
    if [[ "$(uname -m)" == x86_64 ]] && grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo; then
        GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4 run "native, the C library's versions without fused multiply-adds" "$tool"
    fi
}

check_aarch64() {
    "$root/scripts/install-deps.sh" aarch64
    build "$root/build/rounding-aarch64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
    # Plain qemu-aarch64, no -L: the program loader and the C library are Debian's arm64
    # multiarch ones (cmake/aarch64-linux-gnu.cmake says why).
    run "aarch64 under qemu" qemu-aarch64 "$root/build/rounding-aarch64/zm5-rounding-check"
}

case "$which" in
    native) check_native ;;
    aarch64) check_aarch64 ;;
    all)
        check_native
        check_aarch64
        ;;
    *)
        echo "Usage: $0 [native|aarch64|all] [TOOL OPTION...]" >&2
        exit 2
        ;;
esac

exit "$failed"
