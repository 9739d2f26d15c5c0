#!/usr/bin/env bash
# Builds the fuzzing build in build-fuzz (clang, libFuzzer, ASan + UBSan, step budget),
# seeds it with the scripts of the script case suite and runs the ExecText fuzzer for a
# fixed time, then each fuzzer of a file format or coding for a share of that. Fails on any
# crash, hang, out-of-memory, sanitizer report or leak.
#   tools/fuzz.sh [SECONDS]        default 60, or SETLET_FUZZ_SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${SETLET_FUZZ_SECONDS:-60}}
case "$seconds" in
  '' | *[!0-9]*) echo "usage: tools/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
dir=build-fuzz
fuzzer=exec_text_fuzzer

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSETLET_FUZZ=ON -DSETLET_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target "$fuzzer" text_formats_fuzzer json_fuzzer xml_fuzzer \
  pe_image_fuzzer regex_fuzzer string_coding_fuzzer signature_fuzzer archive_formats_fuzzer \
  structure_fuzzer net_request_fuzzer

# Seeds: the script part of every case ("=== name" up to "--- expect"), one file each.
# Regenerated on every run; new inputs the fuzzer finds go to the corpus folder.
seeds="$dir/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$dir/fuzz-corpus" "$dir/fuzz-artifacts" "$dir/fuzz-work"
awk -v out="$seeds" '
  /^=== / { if (file) close(file); file = sprintf("%s/case-%04d", out, ++n); keep = 1; next }
  /^--- expect/ { keep = 0; next }
  keep { print > file }
' tests/data/scripts/*.cases
echo "fuzz: $(find "$seeds" -type f | wc -l) seed scripts, running for ${seconds}s"

# Leak detection runs on every input; SETLET_FUZZ_LEAKS=0 turns it off and replays the inputs
# afterwards with only direct leaks counted.
leaks=${SETLET_FUZZ_LEAKS:-1}

log="$dir/fuzz.log"

# Runs one fuzzer from its own folder with no input (any file a script touches stays there):
#   run_fuzzer NAME SECONDS MAX_LEN LEAKS LOG INPUT_DIR...
# and stops the whole run, showing the log's end, on any finding.
run_fuzzer() {
  local name=$1 secs=$2 max_len=$3 detect=$4 out=$5
  shift 5
  local rc=0
  (
    cd "$dir/fuzz-work"
    export ASAN_OPTIONS="detect_leaks=$detect${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    "../tests/fuzz/$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$max_len" -detect_leaks="$detect" -print_final_stats=1 \
      -artifact_prefix=../fuzz-artifacts/ "$@"
  ) </dev/null >"$out" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$out" >&2
    echo "fuzz: $name FAILED (exit $rc); reproducer in $dir/fuzz-artifacts/, log in $out" >&2
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+.*DONE)' "$out" || true
}

# Shapes hostile scripts take, too large for random mutation to reach in the time given:
# deeply nested literals and blocks, long chains of tables and classes.
awk 'BEGIN { s = "t = "; for (i = 0; i < 3000; i++) s = s "{"; print s }' >"$seeds/deep-literal"
awk 'BEGIN { for (i = 0; i < 150; i++) print "if(1)\nthen"; for (i = 0; i < 150; i++) print "end" }' \
  >"$seeds/deep-if"
awk 'BEGIN { print "class C0()\nendclass"; for (i = 1; i < 400; i++) printf "class C%d(C%d)\nendclass\n", i, i - 1;
  print "c = C399()\nc.missing()" }' >"$seeds/class-chain"
printf 't = {}\nfor(i = 0; i < 3000; i = i + 1)\n  u = {}\n  u.next = t\n  u.b = t\n  t = u\nend\nx = t.tojson()\n' \
  >"$seeds/table-chain"
run_fuzzer "$fuzzer" "$seconds" 32768 "$leaks" "$log" ../fuzz-corpus ../fuzz-seeds
# An input on which the engine's caches change the outcome fails the run like a crash;
# SETLET_FUZZ_DIFFERENCES=report only reports such inputs (kept as diff-N) to collect several.
differences=$(grep -ac '^differential: caches on and off disagree' "$log" || true)
if [ "$differences" -gt 0 ]; then
  echo "fuzz: $differences inputs where the engine's caches changed the outcome (reported only);" \
    "inputs in $dir/fuzz-artifacts/diff-*, runs in $log" >&2
fi

# Leaks other than cycles: replay every seed and corpus input in one process with the leak
# check at exit only. Blocks of a cycle all point at each other and so show as indirect
# leaks; a direct leak is memory nothing points to any more, a real fault.
if [ "$leaks" = 0 ]; then
  replay="$dir/fuzz-replay.log"
  (
    cd "$dir/fuzz-work"
    export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    find ../fuzz-seeds ../fuzz-corpus -type f -print0 |
      xargs -0 "../tests/fuzz/$fuzzer" -detect_leaks=0 -runs=1 -timeout=10 -rss_limit_mb=2048
  ) </dev/null >"$replay" 2>&1 || true
  if grep -q 'Direct leak' "$replay" || grep -v 'ERROR: LeakSanitizer' "$replay" | grep -qE \
    'ERROR: |runtime error:|deadly signal'; then
    grep -m1 -B2 -A40 -E 'Direct leak|ERROR: [A-Za-z]*Sanitizer: [^d]|runtime error:' "$replay" >&2
    echo "fuzz: FAILED in the leak replay; log in $replay" >&2
    exit 1
  fi
  echo "fuzz: leak replay of $(grep -c '^Executed' "$replay") inputs found no direct leak"
fi
# Registry and INI files: a few well-formed seeds, then whatever the fuzzer makes of them.
formats="$dir/fuzz-formats"
mkdir -p "$formats/seeds" "$formats/corpus"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Fuzz]\r\n"Name"="text"\r\n"Count"=dword:0000002a\r\n"Big"=hex(b):01,02,03,04,05,06,07,08\r\n"Multi"=hex(7):61,00,00,00\r\n@="default"\r\n\r\n[-HKEY_CURRENT_USER\\Software\\Fuzz\\Old]\r\n' >"$formats/seeds/v5.reg"
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fuzz]\r\n"Path"=hex(2):25,54,45,4d,50,25,00\r\n"Gone"=-\r\n' >"$formats/seeds/v4.reg"
printf '; comment\n[section]\nkey=value\nother = spaced value \n[second]\nkey\n' >"$formats/seeds/a.ini"
formats_seconds=$(( seconds / 3 > 0 ? seconds / 3 : 1 ))
# A key nested past the 512 levels the store allows.
awk 'BEGIN { k = "HKEY_CURRENT_USER\\Software"; for (i = 0; i < 600; i++) k = k "\\k";
  printf "Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n\"v\"=\"x\"\r\n", k }' \
  >"$formats/seeds/deep.reg"
run_fuzzer text_formats_fuzzer "$formats_seconds" 16384 1 "$dir/fuzz-formats.log" \
  -dict=../../tests/fuzz/reg.dict ../fuzz-formats/corpus ../fuzz-formats/seeds
# JSON documents: the texts the JSON script cases parse, and a few the reader treats specially.
json="$dir/fuzz-json"
rm -rf "$json/seeds"
mkdir -p "$json/seeds" "$json/corpus"
grep -o 'js\.json\.parse("\([^"\\]\|\\.\)*")' tests/data/scripts/json.cases |
  sed -e 's/^js\.json\.parse("//' -e 's/")$//' -e 's/\\\(.\)/\1/g' |
  awk -v out="$json/seeds" '{ f = sprintf("%s/case-%03d", out, NR); printf "%s", $0 > f; close(f) }'
printf '\xef\xbb\xbf{"a":[1,2.5,"x"]} // comment' >"$json/seeds/bom"
printf '[[[[{"deep":[true,false,null,-0,1e2,"\\u00e9"]}]]]]' >"$json/seeds/deep"
printf '{"":1,"0":2,"a":{},"b":[]}' >"$json/seeds/names"
json_seconds=$(( seconds / 3 > 0 ? seconds / 3 : 1 ))
run_fuzzer json_fuzzer "$json_seconds" 16384 1 "$dir/fuzz-json.log" ../fuzz-json/corpus ../fuzz-json/seeds
# XML documents: the texts the XML script cases parse.
xml="$dir/fuzz-xml"
rm -rf "$xml/seeds"
mkdir -p "$xml/seeds" "$xml/corpus"
grep -o 'js\.xml\.parse("\([^"\\]\|\\.\)*")' tests/data/scripts/xml.cases |
  sed -e 's/^js\.xml\.parse("//' -e 's/")$//' -e 's/\\\(.\)/\1/g' |
  awk -v out="$xml/seeds" '{ f = sprintf("%s/case-%03d", out, NR); printf "%s", $0 > f; close(f) }'
xml_seconds=$(( seconds / 6 > 0 ? seconds / 6 : 1 ))
run_fuzzer xml_fuzzer "$xml_seconds" 16384 1 "$dir/fuzz-xml.log" ../fuzz-xml/corpus ../fuzz-xml/seeds
# PE images: the fuzzer writes its own seeds (images made by the test builder), then runs.
pe="$dir/fuzz-pe"
mkdir -p "$pe/seeds" "$pe/corpus"
SETLET_PE_SEEDS="$pe/seeds" "$dir/tests/fuzz/pe_image_fuzzer" </dev/null >/dev/null 2>&1
pe_seconds=$(( seconds / 3 > 0 ? seconds / 3 : 1 ))
run_fuzzer pe_image_fuzzer "$pe_seconds" 65536 1 "$dir/fuzz-pe.log" ../fuzz-pe/corpus ../fuzz-pe/seeds
# Shortcut files, zip archives and cabinets: seeds written by the fuzzer itself.
archives="$dir/fuzz-archives"
mkdir -p "$archives/seeds" "$archives/corpus"
SETLET_ARCHIVE_SEEDS="$archives/seeds" "$dir/tests/fuzz/archive_formats_fuzzer" </dev/null >/dev/null 2>&1
archive_seconds=$(( seconds / 6 > 0 ? seconds / 6 : 1 ))
run_fuzzer archive_formats_fuzzer "$archive_seconds" 16384 1 "$dir/fuzz-archives.log" \
  ../fuzz-archives/corpus ../fuzz-archives/seeds
# js.string: regular expressions (pattern, zero byte, subject) seeded with patterns of the unit
# tests, including one that blows up backtracking; the codings seeded with two selector bytes
# (flags and delimiters) before the text.
strings="$dir/fuzz-strings"
mkdir -p "$strings/regex-seeds" "$strings/regex-corpus" "$strings/coding-seeds" \
  "$strings/coding-corpus"
n=0
for seed in '\\d+$\0abc123' '^{a+}-\\0$\0aa-aa' '^(a|aa)+$\0aaaaaaaaaaaaaaaaaaaaaaaa!' \
  '[^a-c]*?x|!y\\q\0"q" xz' '^\\w_v\\z\\.exe$\0setup_v2.exe' '^!!a.\\n\\h\\b\0ab\r\nf '; do
  printf "$seed" >"$strings/regex-seeds/seed-$((n += 1))"
done
for seed in '\x80\x00http:\\\\h\\a\\..\\b c' ',;a,,b;c,' '\x44\x00%%41 b%%zz?x' \
  '\x30\x00\xef\xbb\xbfa b#c' ' .1.2.3.4 10.0.1215.0 9.9'; do
  printf "$seed" >"$strings/coding-seeds/seed-$((n += 1))"
done
strings_seconds=$(( seconds / 6 > 0 ? seconds / 6 : 1 ))
run_fuzzer regex_fuzzer "$strings_seconds" 4096 1 "$dir/fuzz-regex.log" \
  ../fuzz-strings/regex-corpus ../fuzz-strings/regex-seeds
run_fuzzer string_coding_fuzzer "$strings_seconds" 4096 1 "$dir/fuzz-coding.log" \
  ../fuzz-strings/coding-corpus ../fuzz-strings/coding-seeds
# PE files and signatures: seed images written by the fuzzer itself, one of them also
# Authenticode-signed with a throw-away certificate when osslsigncode is there.
signatures="$dir/fuzz-signature"
rm -rf "$signatures/seeds"
mkdir -p "$signatures/seeds" "$signatures/corpus"
SETLET_SIGNATURE_SEEDS="$signatures/seeds" "$dir/tests/fuzz/signature_fuzzer" -runs=0 \
  >/dev/null 2>&1 </dev/null
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Tarn Software Co., Ltd." \
    -keyout "$signatures/key.pem" -out "$signatures/cert.pem" >/dev/null 2>&1 &&
    osslsigncode sign -certs "$signatures/cert.pem" -key "$signatures/key.pem" -h sha256 \
      -in "$signatures/seeds/seed-02" -out "$signatures/seeds/seed-signed" >/dev/null 2>&1 || true
  rm -f "$signatures/key.pem"
fi
signature_seconds=$(( seconds / 3 > 20 ? 20 : (seconds / 3 > 0 ? seconds / 3 : 1) ))
run_fuzzer signature_fuzzer "$signature_seconds" 65536 1 "$dir/fuzz-signature.log" \
  ../fuzz-signature/corpus ../fuzz-signature/seeds
# Structures: type texts and definitions (pack byte, member lines, a zero byte, the bytes).
structs="$dir/fuzz-structs"
mkdir -p "$structs/seeds" "$structs/corpus"
printf '\x04a i4\nb char[8]\n\0\x01\x00\x00\x00xy\0\0\0\0\0\0' >"$structs/seeds/basic"
printf '\x02h i1\nin {\nx i2\ny wchar[3]\n}\nz double\nw ui1[2][2]\n\0abcdefghijklmnopqrstuvwxyz' \
  >"$structs/seeds/nested"
printf '\x04a i2\nb i4\nc i8\nd sz\ne float\nf byte[0]\ng i4[65536][65536]\n\0' >"$structs/seeds/edges"
structs_seconds=$(( seconds / 6 > 0 ? seconds / 6 : 1 ))
run_fuzzer structure_fuzzer "$structs_seconds" 4096 1 "$dir/fuzz-structs.log" \
  ../fuzz-structs/corpus ../fuzz-structs/seeds
# The request layer's texts and received bytes: a seed with every field and a few pieces.
net="$dir/fuzz-net"
mkdir -p "$net/seeds" "$net/corpus"
printf '\x0ahttp://h/a\x00Accept: x\x00X\x00v\x00\x00a=1\x00HTTP/1.1 200 OK\r\n\x00body\x00\r\n\x00more' \
  >"$net/seeds/seed-1"
net_seconds=$(( seconds / 6 > 0 ? seconds / 6 : 1 ))
run_fuzzer net_request_fuzzer "$net_seconds" 8192 1 "$dir/fuzz-net.log" ../fuzz-net/corpus \
  ../fuzz-net/seeds
echo "fuzz: passed"
