#!/bin/sh
# The main job as a user meets it, timed: the program started under a name that carries a
# software id fetches the software's description from a local information server, checks
# the machine, reports to a local statistics server and opens the download (the opener only
# records it). Prints wall time and peak memory of each whole run and their median.
#   bench/main_job.sh [RUNS]     default 5; BUILD_DIR picks the build folder
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-"$root/build-bench"}
runs=${1:-5}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSETLET_BENCH=ON >/dev/null
cmake --build "$build" --target setlet setlet-machine >/dev/null

work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
export SETLET_ROOT="$work/machine"
"$build/setlet-machine" init >/dev/null
"$build/setlet-machine" set opener "true" >/dev/null
cp "$build/setlet" "$work/77_setup.exe"

# One local server answers both the description request and the status reports.
instruction=$(printf '{"core":"--core","pullsvc":"--pull","downurl":"http://127.0.0.1/dl.exe"}' |
  base64 | tr -d '\n')
cat >"$work/server.py" <<PY
import http.server, sys
DESCRIPTION = b'{"data":{"77":{"edition_info":{"default_edition":{"down":{"default":{"args":"$instruction"}}}}}}}'
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = DESCRIPTION if self.path.startswith("/soft/getinfo") else b"ok"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$work/server.py" >"$work/port" &
server=$!
while [ ! -s "$work/port" ]; do sleep 0.05; done
origin="http://127.0.0.1:$(cat "$work/port")"

echo "main job: $runs runs of 77_setup.exe (description fetch, checks, 2 reports, download opened)"
i=0
: >"$work/results"
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  SETLET_INFO_URL=$origin SETLET_STATS_URL=$origin \
    /usr/bin/time -f '%e %M' -o "$work/time" "$work/77_setup.exe"
  read -r seconds kb <"$work/time"
  printf '  run %d: %6.3f s  %6d KB peak\n' "$i" "$seconds" "$kb"
  echo "$seconds $kb" >>"$work/results"
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '  median: %s s, %s KB peak\n' "$(cut -d' ' -f1 "$work/results" | median)" \
  "$(cut -d' ' -f2 "$work/results" | median)"
