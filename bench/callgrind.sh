#!/bin/sh
# Counts the instructions setlet-run takes on each workload under callgrind, at the smaller
# sizes the figures of bench/README.md use (fib 16, method and member 2,000, loop 20,000; the
# others at their own sizes). The engine's text memos answer from a slot chosen by a text's
# address, so one binary's count moves by up to 0.5 % with the heap's layout: each workload
# runs from paths of six lengths and the mean is printed.
#   bench/callgrind.sh [SETLET_RUN]     default: build-bench/setlet-run (see bench/run.sh)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-"$root/build-bench/setlet-run"}
case $program in /*) ;; *) program="$PWD/$program" ;; esac
[ -x "$program" ] || { echo "callgrind.sh: no program at $program (run bench/run.sh first)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for name in concat fib longexpr loop member method startup table; do
  total=0
  for depth in a bb ccc dddd eeeee ffffff; do
    mkdir -p "$work/$depth"
    sed -e 's/^r = fib(20)$/r = fib(16)/' \
        -e '/^\(for(i = 0, i < 10000)\)$/{
              s/10000/2000/
            }' \
        -e 's/^for(i = 0, i < 100000)$/for(i = 0, i < 20000)/' \
        "$root/bench/workloads/$name.script" >"$work/$depth/$name.script"
    # concat and table keep their own size: only method and member shrink to 2,000.
    case $name in
      concat | table) cp "$root/bench/workloads/$name.script" "$work/$depth/$name.script" ;;
    esac
    count=$(cd "$work/$depth" && valgrind --tool=callgrind --callgrind-out-file=/dev/null \
      "$program" "$name.script" 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    total=$((total + count))
  done
  echo "$name $((total / 6))"
done
