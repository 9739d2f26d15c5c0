#!/usr/bin/env bash
# One entry point for a fresh Debian machine:
#   tools/dev.sh run  [ARGS...]  set up, build, run the program on its embedded script on a
#                                fresh demo machine (with a sample instruction when no ARGS)
#   tools/dev.sh test            set up, build and run every test (plain and sanitized, and
#                                the suites of threaded code under ThreadSanitizer),
#                                then run every fuzzer for a short fixed time, then build
#                                the Windows program and run its tests under Wine
#   tools/dev.sh win-build       set up and cross-build the Windows program (build-win/)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

configure_and_build() { # dir, extra cmake args... [--target TARGET...]
  local dir=$1; shift
  local configure=() build=()
  while [ $# -gt 0 ] && [ "$1" != --target ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && build=("$@")
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "${build[@]}"
}

cmd=${1:-}
shift || true
case "$cmd" in
  run)
    bash tools/setup.sh
    # Only the programs it runs, not the test programs.
    configure_and_build build --target setlet setlet-machine
    # A fresh default machine of its own, whose opener only says what it would open.
    root=build/demo-machine
    rm -rf "$root"
    SETLET_ROOT=$root ./build/setlet-machine init >/dev/null
    SETLET_ROOT=$root ./build/setlet-machine set opener "echo [opener] would open:" >/dev/null
    if [ $# -eq 0 ]; then
      # The instruction a download page hands over: Base64 of a JSON object.
      instruction='{"core":"--install-core","pullsvc":"--pull 77","downurl":"https://example.com/setup.exe"}'
      set -- "$(printf '%s' "$instruction" | base64 -w0)"
      echo "setlet: running the shipped script on $root with the instruction $instruction" >&2
    fi
    SETLET_ROOT=$root SETLET_DEBUG=- exec ./build/setlet "$@"
    ;;
  test)
    bash tools/setup.sh
    configure_and_build build
    # script_tests runs every script case twice, with the engine's caches on and with
    # SETLET_ENGINE_CACHES=off, and fails when the whole outputs differ; the script fuzzer
    # (tools/fuzz.sh) runs each input both ways too.
    (cd build && ctest --output-on-failure -j "$jobs")
    configure_and_build build-asan -DSETLET_SANITIZE=ON
    (cd build-asan && ctest --output-on-failure -j "$jobs")
    # ThreadSanitizer over the suites of the code that runs threads: values (holders shared
    # and freed across threads), platform (the registry store, processes, message windows), the
    # modules and the network.
    # (Scripts switch to stacks of their own with ucontext, which it does not follow.)
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETLET_TSAN=ON \
      -DSETLET_BENCH=OFF >/dev/null
    cmake --build build-tsan -j "$jobs" --target values_tests platform_tests modules_tests \
      system_tests
    for suite in values_tests platform_tests modules_tests; do
      SETLET_ROOT=$PWD/build-tsan/tests/machines/$suite TSAN_OPTIONS=halt_on_error=1 \
        "build-tsan/tests/$suite" --gtest_brief=1
    done
    # The network: the request layer, the downloader's workers and its messages, and js.net's
    # callbacks.
    SETLET_ROOT=$PWD/build-tsan/tests/machines/system_tests TSAN_OPTIONS=halt_on_error=1 \
      build-tsan/tests/system_tests --gtest_brief=1 \
      --gtest_filter='Request.*:Downloader.*:NetModule.*:DiagLog.*:Proxy.*'
    bash tools/fuzz.sh  # clang build of every fuzzer; the script fuzzer runs 60 s, the others less
    bash tools/wine-test.sh test
    ;;
  win-build)
    bash tools/wine-test.sh build
    ;;
  *)
    echo "usage: tools/dev.sh run [ARGS...] | tools/dev.sh test | tools/dev.sh win-build" >&2
    exit 2
    ;;
esac
