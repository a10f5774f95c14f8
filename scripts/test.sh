#!/usr/bin/env bash
# Checks the formatting, then builds and tests the plug-in in seven stages, each with
# warnings as errors:
#   signal-path
#             the signal path and its tests alone, configured without the framework (the
#             developers' inner loop), so that the signal path keeps needing none
#   debug     every test, the hosted bundle's included, with AddressSanitizer, its leak
#             checker and UndefinedBehaviorSanitizer built into the tests and the bundle
#   release   every test again on the optimised code; the benchmarks must compile; the
#             Debian package and .tar.gz are made and checked
#   threads   the threaded stress test under ThreadSanitizer
#   windows   the Windows cross build (scripts/build-windows.sh) and its checks under Wine:
#             the hosted bundle, the editor and the standalone program in real windows, the
#             renderer against the Linux one, the installer and the uninstaller
#   aarch64   the 64-bit ARM cross build (scripts/build-aarch64.sh) and its checks under
#             qemu: the signal path's tests, the built VST3 and LV2 hosted through the
#             framework, the standalone program with no display and no audio server, and
#             the renderer's output against the x86-64 one's on a corpus of signals
#   fuzz      each libFuzzer target (clang) for ZM5_FUZZ_SECONDS (default 60) seconds
#   fuzz-long each libFuzzer target on both cores for ZM5_FUZZ_LONG_SECONDS (default 600)
#             seconds; not one of the default stages
#   rounding-aarch64
#             the signal path's exponentials against the arm64 C library's on every argument,
#             under qemu (scripts/check-rounding.sh aarch64; docs/exactness.md), about a
#             quarter of an hour; not one of the default stages (the release stage's tests
#             run the same check natively)
# Usage: scripts/test.sh [STAGE...]   (all but fuzz-long and rounding-aarch64 by default)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
fuzz_seconds="${ZM5_FUZZ_SECONDS:-60}"
fuzz_long_seconds="${ZM5_FUZZ_LONG_SECONDS:-600}"
suppressions="$root/tests/sanitizers"

# The first report of any sanitizer ends the program with a failure. Suppressions name
# single reports from inside the framework or the system, each with its reason.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$suppressions/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp"

# shellcheck source=scripts/compiler-cache.sh
. "$root/scripts/compiler-cache.sh"

# Each stage is a named build of CMakePresets.json, which holds its compiler, sanitizer and
# fuzzer settings; the build folders are under build/.
configure() {
    (cd "$root" && cmake --preset "$1" "${launcher[@]}")
}

build() {
    (cd "$root" && cmake --build --preset "$@" --parallel "$jobs")
}

run_ctest() {
    (cd "$root" && ctest --preset "$1" --parallel "$jobs")
}

stage_signal-path() {
    configure signal-path
    build signal-path
    run_ctest signal-path
}

stage_debug() {
    configure debug
    build debug
    run_ctest debug
}

# Benchmarks only mean something optimised; building them here keeps them compiling. The
# Debian package and the .tar.gz are made from this build and their contents checked.
stage_release() {
    local build_dir="$root/build/test-release"
    configure release
    build release
    run_ctest release
    rm -f "$build_dir"/zm5-compressor[_-]*.{deb,tar.gz}
    (cd "$build_dir" && cpack)
    "$root/tests/check-package.sh" "$build_dir"/zm5-compressor_*.deb "$build_dir"/zm5-compressor-*.tar.gz
}

stage_threads() {
    configure threads
    build threads
    "$root/build/test-threads/tests/zm5_thread_tests_artefacts/RelWithDebInfo/zm5_thread_tests"
}

# The Linux renderer is the release stage's, built here if that stage has not run.
stage_windows() {
    "$root/scripts/build-windows.sh" zm5_windows_tests
    configure release
    build release --target zm5_render
    "$root/tests/windows/check-under-wine.sh" "$root/build/windows" "$root/build/test-release/zm5-render"
}

# The renderer for x86-64 is the release stage's, built here if that stage has not run.
stage_aarch64() {
    "$root/scripts/build-aarch64.sh"
    run_ctest aarch64
    "$root/tests/check-standalone-under-qemu.sh" "$root/build/aarch64/zm5-compressor"
    configure release
    build release --target zm5_render
    local corpus="$root/build/aarch64/corpus"
    rm -rf "$corpus"
    "$root/scripts/render-corpus.sh" "$corpus/x86_64" "$root/build/test-release/zm5-render"
    ZM5_RENDER_EMULATOR=qemu-aarch64 "$root/scripts/render-corpus.sh" "$corpus/aarch64" \
        "$root/build/aarch64/zm5-render" --plugin "$root/build/aarch64/ZM-5 Compressor.vst3"
    # Within the reference tests' 1e-6: where the soft clipper works hard, the two systems'
    # C libraries round a few of its values one last-bit step (6e-8) apart.
    "$root/scripts/render-corpus.sh" --compare "$corpus/x86_64" "$corpus/aarch64" 1e-6
}

# The fuzzers' build: clang, AddressSanitizer and UndefinedBehaviorSanitizer everywhere,
# coverage counters on the plug-in's own code and on the framework classes its inputs
# reach.
fuzz_build_dir="$root/build/fuzz"
# ZM5_FUZZERS names the fuzzers that the fuzz stages run, all of them by default.
read -r -a fuzzers <<<"${ZM5_FUZZERS:-state host_call}"

build_fuzzers() {
    configure fuzz
    local targets=() fuzzer
    for fuzzer in "${fuzzers[@]}"; do
        targets+=("zm5_${fuzzer}_fuzzer")
    done
    build fuzz --target "${targets[@]}"
}

# Runs one fuzzer from its seed corpus in the repository, writing what it finds to a
# scratch corpus in the build tree. A crash, a broken invariant or an input that runs
# longer than 10 s fails the run and leaves the input that caused it in the current folder.
# AddressSanitizer keeps only the innermost 4 frames of where each block was allocated and
# freed: unwinding and storing the default 30 at every allocation took about a twelfth of
# the host-call fuzzer's time, 4 take half as long. It catches the same faults; a finding
# replayed alone, without these options, shows those places in full.
run_fuzzer() {
    local fuzzer="$1"
    shift
    local corpus="$fuzz_build_dir/corpus/$fuzzer"
    mkdir -p "$corpus"
    local dictionary=()
    if [[ -f "$root/tests/fuzz/$fuzzer.dict" ]]; then
        dictionary=(-dict="$root/tests/fuzz/$fuzzer.dict")
    fi
    ASAN_OPTIONS="$ASAN_OPTIONS:malloc_context_size=4" "$fuzz_build_dir/tests/fuzz/zm5_${fuzzer}_fuzzer" -timeout=10 -print_final_stats=1 "${dictionary[@]}" "$@" \
        "$corpus" "$root/tests/fuzz/corpus/$fuzzer"
}

# A smoke run of each fuzzer for ZM5_FUZZ_SECONDS.
stage_fuzz() {
    build_fuzzers
    local fuzzer
    for fuzzer in "${fuzzers[@]}"; do
        echo "--- ${fuzzer} fuzzer, ${fuzz_seconds} s"
        (cd "$fuzz_build_dir" && run_fuzzer "$fuzzer" -max_total_time="$fuzz_seconds")
    done
}

# The campaign: each fuzzer for ZM5_FUZZ_LONG_SECONDS on both cores (two jobs sharing the
# scratch corpus), then one pass over the whole corpus for the coverage it reaches. The
# jobs' logs and anything they find go to build/fuzz/campaign/, a new folder per run.
stage_fuzz-long() {
    build_fuzzers
    local out
    out="$fuzz_build_dir/campaign/$(date +%Y%m%d-%H%M%S)"
    local fuzzer
    for fuzzer in "${fuzzers[@]}"; do
        local logs="$out/$fuzzer"
        mkdir -p "$logs"
        echo "--- ${fuzzer} fuzzer, ${fuzz_long_seconds} s on 2 cores, logs in $logs"
        local started=$SECONDS
        # The jobs' own failures show as findings below.
        (cd "$logs" && run_fuzzer "$fuzzer" -max_total_time="$fuzz_long_seconds" -jobs=2 -workers=2) || true
        local duration=$((SECONDS - started))
        if compgen -G "$logs/crash-*" >/dev/null || compgen -G "$logs/timeout-*" >/dev/null ||
            compgen -G "$logs/leak-*" >/dev/null || compgen -G "$logs/oom-*" >/dev/null; then
            echo "${fuzzer} fuzzer: findings in $logs" >&2
            return 1
        fi
        local executions
        executions=$(awk '/^stat::number_of_executed_units:/ { total += $2 } END { print total }' "$logs"/fuzz-*.log)
        local coverage
        # awk reads to the end: a reader that stopped early would end the fuzzer with SIGPIPE.
        coverage=$(cd "$logs" && run_fuzzer "$fuzzer" -runs=0 2>&1 | awk '/INITED/ && !found { print; found = 1 }')
        echo "${fuzzer}: ${executions} executions in ${duration} s ($((executions / duration)) per s); corpus: ${coverage}" |
            tee -a "$out/summary.txt"
    done
}

stage_rounding-aarch64() {
    "$root/scripts/check-rounding.sh" aarch64
}

stages=("$@")
if ((${#stages[@]} == 0)); then
    stages=(signal-path debug release threads windows aarch64 fuzz)
fi

"$root/scripts/install-deps.sh" test
"$root/scripts/check-format.sh"

for stage in "${stages[@]}"; do
    echo "=== $stage ==="
    started=$SECONDS
    "stage_$stage"
    echo "=== $stage passed in $((SECONDS - started)) s ==="
done
