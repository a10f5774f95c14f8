#!/usr/bin/env bash
# Builds the plug-in and its tests in Debug and in Release, with warnings as
# errors, checks the formatting and runs every test through CTest.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

"$root/scripts/install-deps.sh" test

"$root/scripts/check-format.sh"

# ccache only speeds up rebuilds on a machine that has built before.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

for config in Debug Release; do
    build_dir="$root/build/test-${config,,}"
    # Benchmarks only mean something optimised; building them in Release keeps them compiling.
    benchmarks=$([[ $config == Release ]] && echo ON || echo OFF)
    echo "=== $config build ==="
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$config" -DZM5_WARNINGS_AS_ERRORS=ON \
        -DZM5_BUILD_BENCHMARKS="$benchmarks" "${launcher[@]}"
    cmake --build "$build_dir" --parallel "$jobs"
    echo "=== $config tests ==="
    ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 600
done
