#!/bin/sh
# Builds setlet-run and the benchmark runner in Release, then runs every workload under
# setlet-run and tclsh. Arguments go to the runner (see: bench/run.sh --help).
# BUILD_DIR picks the build folder (default: build-bench at the top of the tree).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-"$root/build-bench"}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSETLET_BENCH=ON >/dev/null
cmake --build "$build" --target setlet-run setlet-bench >/dev/null
exec "$build/bench/setlet-bench" "$@"
