#!/usr/bin/env bash
# One entry point for a fresh Debian machine:
#   tools/dev.sh run  [ARGS...]  set up, build, run the program on its embedded script
#   tools/dev.sh test            set up, build and run every test (plain and sanitized),
#                                then fuzz the script engine for a minute
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

configure_and_build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

cmd=${1:-}
shift || true
case "$cmd" in
  run)
    bash tools/setup.sh
    configure_and_build build
    exec ./build/setlet "$@"
    ;;
  test)
    bash tools/setup.sh
    configure_and_build build
    (cd build && ctest --output-on-failure -j "$jobs")
    configure_and_build build-asan -DSETLET_SANITIZE=ON
    (cd build-asan && ctest --output-on-failure -j "$jobs")
    bash tools/fuzz.sh  # clang build of the ExecText fuzzer, run for 60 seconds
    ;;
  *)
    echo "usage: tools/dev.sh run [ARGS...] | tools/dev.sh test" >&2
    exit 2
    ;;
esac
