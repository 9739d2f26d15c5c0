#!/usr/bin/env bash
# The Windows stage: cross-builds the program and runs its tests under Wine, headless.
#   tools/wine-test.sh build   set up, cross-build setlet.exe and setlet-run.exe (build-win/)
#   tools/wine-test.sh test    the same, then run the Windows test programs (ctest) and the
#                              script-case suite against setlet-run.exe, all under Wine
# The product is the 32-bit build, and the tests run it. Wine's 32-bit side is 32-bit Linux
# code: the kernel runs it, or (where the kernel has no 32-bit mode) qemu-user registered
# with binfmt_misc does, which tools/setup.sh sets up (tools/arch32.sh tells which). Only on a
# machine that runs neither do the tests run a 64-bit build of the same sources instead
# (build-win64/, wine64).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

jobs=$(nproc 2>/dev/null || echo 2)
mode=${1:-test}
case $mode in
  build | test) ;;
  *)
    echo "usage: tools/wine-test.sh build | test" >&2
    exit 2
    ;;
esac

step_started=$SECONDS
step() { # name: reports how long the previous step took, then names the next one
  echo "wine-test: ${1} (after $((SECONDS - step_started)) s)" >&2
}

configure_and_build() { # dir, extra cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# shellcheck source=tools/arch32.sh
source tools/arch32.sh

# Under the emulator Wine's fault handlers need the processor's trap number that qemu-user
# leaves out: a small library preloaded into every Wine process mends it (tools/wine_trapno.c).
# Built for both word sizes, named through ld.so's $LIB, so that every 64-bit program the
# stage starts with the same environment loads its (empty) 64-bit twin without a complaint.
build_trap_library() { # folder
  local dir=$1
  mkdir -p "$dir/lib/i386-linux-gnu" "$dir/lib/x86_64-linux-gnu"
  gcc -m32 -O2 -Wall -Wextra -fPIC -shared -fno-stack-protector \
    -o "$dir/lib/i386-linux-gnu/libsetlet-trapno.so" tools/wine_trapno.c -ldl
  gcc -O2 -Wall -Wextra -fPIC -shared -o "$dir/lib/x86_64-linux-gnu/libsetlet-trapno.so" \
    tools/wine_trapno.c
  # shellcheck disable=SC2016 # $LIB is ld.so's, not the shell's
  echo "$dir/"'$LIB/libsetlet-trapno.so'
}

# The cross-built libraries live outside the clone, so that a new clone on the same machine
# (CI's) reuses them; their stamps decide what is built again.
deps=${SETLET_CROSS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/setlet-cross}

step "setting up"
bash tools/setup.sh windows
arch32=$(arch32_mode)
step "cross-building the libraries (32-bit)"
bash tools/cross-deps.sh "$deps/prefix"
step "cross-building the program (32-bit)"
configure_and_build build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DSETLET_BENCH=OFF \
  -DSETLET_CROSS_PREFIX="$deps/prefix" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v wine || echo wine)"
if [ "$mode" = build ]; then
  step "done: build-win/setlet.exe and build-win/setlet-run.exe"
  exit 0
fi

if [ "$arch32" != none ]; then
  test_build=build-win
  wine=$(command -v wine)
else
  # Wine is called directly here, since Debian's `wine` script would still pick an
  # installed but unusable 32-bit loader.
  echo "wine-test: this machine runs no 32-bit code: testing a 64-bit build under wine64" >&2
  test_build=build-win64
  wine=/usr/lib/wine/wine64
  export WINELOADER=$wine
  step "cross-building the libraries (64-bit)"
  bash tools/cross-deps.sh --host x86_64-w64-mingw32 "$deps/prefix-x86_64"
  step "cross-building the program (64-bit)"
  configure_and_build "$test_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
    -DSETLET_CROSS_PREFIX="$deps/prefix-x86_64" \
    -DSETLET_BENCH=OFF -DCMAKE_CROSSCOMPILING_EMULATOR="$wine"
fi

step "building the Linux script-case runner and end-to-end tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target script_tests main_job_tests driver_tests

# A Wine prefix of the stage's own, never ~/.wine. No display: without DISPLAY Wine opens no
# window, and console programs need none; the Mono and Gecko installers it would offer on a
# fresh prefix are switched off.
export WINEPREFIX=$repo/$test_build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
if [ "$arch32" = emulated ]; then
  echo "wine-test: 32-bit programs run through the emulator $(arch32_emulator)" >&2
  step "building the fault-report library for Wine under the emulator"
  LD_PRELOAD="$(build_trap_library "$repo/$test_build/trapno")${LD_PRELOAD:+:$LD_PRELOAD}"
  export LD_PRELOAD
fi
# One server for the whole stage: every Wine process of the stage connects to it instead of
# starting (and tearing down) a server of its own.
step "starting wineserver"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# Creates the prefix on the first run; on later ones starts its services now, so that the
# first test program does not pay for them (and run into a test-listing time limit).
if [ -f "$WINEPREFIX/system.reg" ]; then
  step "starting the Wine prefix"
  boot=(wineboot)
else
  step "creating the Wine prefix"
  boot=(wineboot -i)
fi
if ! "$wine" "${boot[@]}" >"$repo/$test_build/wineboot.log" 2>&1; then
  cat "$repo/$test_build/wineboot.log" >&2
  exit 1
fi

status=0
step "running the Windows test programs"
# Under Wine a test program now and then finishes its tests and then does not exit (seen
# once in several runs, after a test that starts and terminates a child): a test that fails
# is run once more, so such a hang costs its time-out but does not fail the stage.
(cd "$test_build" && ctest --output-on-failure -j "$jobs" --repeat until-pass:2) || status=1
step "running the script cases against $test_build/setlet-run.exe"
# Two halves side by side (each case is a program start), each reported when it is done.
shards=2
pids=()
for ((i = 0; i < shards; i++)); do
  SETLET_RUN_PROGRAM="$wine $repo/$test_build/setlet-run.exe" GTEST_TOTAL_SHARDS=$shards \
    GTEST_SHARD_INDEX=$i build/tests/script_tests --gtest_brief=1 \
    >"$repo/$test_build/script-cases-$i.log" 2>&1 &
  pids+=($!)
done
for ((i = 0; i < shards; i++)); do
  wait "${pids[$i]}" || status=1
  cat "$repo/$test_build/script-cases-$i.log"
done
step "running setlet-run's command-line tests against $test_build/setlet-run.exe"
# Arguments after "--" (the program's command line, from the system's UTF-16 one) and a
# script read from standard input.
SETLET_RUN_PROGRAM="$wine $repo/$test_build/setlet-run.exe" build/tests/driver_tests \
  --gtest_filter='SetletRun.ArgumentsAfterTheSeparator*:SetletRun.DashReads*' || status=1
step "running the main job end to end against $test_build/setlet.exe"
SETLET_WINE=$wine SETLET_WINDOWS_PROGRAM=$repo/$test_build/setlet.exe \
  build/tests/main_job_tests --gtest_filter='WindowsProgram.*' || status=1
step "done"
exit $status
