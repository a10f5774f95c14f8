#!/usr/bin/env bash
# Times the built VST3 bundle against other compressors in one run (benchmarks/PeerBenchmark.cpp):
# installs the peers' Debian packages when missing, builds the Release bundle and the
# benchmark, and prints its table. Arguments go to the benchmark (Google Benchmark flags,
# e.g. --benchmark_repetitions=30). Not part of scripts/test.sh: it needs the peers.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build/bench"

"$root/scripts/install-deps.sh" peers

cd "$root"
cmake --preset bench
cmake --build --preset bench --parallel "$(nproc)"

date
lscpu | grep 'Model name'
"$build_dir/benchmarks/zm5_peer_benchmark_artefacts/Release/zm5_peer_benchmark" "$@"
