#!/usr/bin/env bash
# Peak memory (/usr/bin/time -v) of conversions in every direction against the limit of
# 4 x the input + 2 x the output + 64 MB: the seed corpus (the sample packet in its three forms),
# the benchmark packet of ROWS rows (default 1,000,000) in its three forms, a 100 MB text memo
# (ASCII letters, and letters above ASCII that take two bytes in UTF-8),
# and the packets whose claims are out of proportion to their size (wide records), which
# must stop with the memory budget message when the budget cannot hold them.
#
#   bench/bench_memory.sh [ROWS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
ostrel_install_missing time
rows=${1:-1000000}
build=${OSTREL_BENCH_BUILD:-build-bench}
ostrel_build "$build" -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_BENCH=ON >/dev/null
cli=$build/cli/ostrel2xml
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/examples/make_sample" "$work/sample.bin" >/dev/null
"$build/bench/gen_packet" "$work/bench.bin" "$rows" >/dev/null
"$build/bench/gen_extreme" memo "$work/memo.bin" 100000000 >/dev/null
"$build/bench/gen_extreme" memo "$work/memo-high.bin" 100000000 high >/dev/null
"$build/bench/gen_extreme" wide "$work/wide2000.bin" 2000 65531 >/dev/null
"$build/bench/gen_extreme" wide "$work/wide32768.bin" 32768 65531 >/dev/null
for p in sample bench memo memo-high; do
  "$cli" "$work/$p.bin" "$work/$p.xml" --format xml
  "$cli" "$work/$p.bin" "$work/$p-utf8.xml" --format xml-utf8
done

printf '%-16s %-9s %12s %12s %12s %12s  %s\n' input format "in bytes" "out bytes" "peak KB" \
  "limit KB" result
measure() {  # measure INPUT FORMAT [options...]
  local in=$1 format=$2
  shift 2
  local out=$work/out.$format
  local log=$work/time.log
  local result=ok
  if ! /usr/bin/time -v -o "$log" "$cli" "$in" "$out" --format "$format" "$@" 2>"$work/err"; then
    result=$(sed 's/^ostrel2xml: //' "$work/err")
  fi
  local peak insize outsize=0
  peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$log")
  insize=$(stat -c %s "$in")
  [ -f "$out" ] && outsize=$(stat -c %s "$out")
  local limit=$(((4 * insize + 2 * outsize) / 1024 + 65536))
  [ "$result" = ok ] && [ "$peak" -gt "$limit" ] && result="OVER THE LIMIT"
  printf '%-16s %-9s %12s %12s %12s %12s  %s\n' "$(basename "$in")" "$format" "$insize" \
    "$outsize" "$peak" "$limit" "$result"
  rm -f "$out"
}
for p in sample bench memo memo-high; do
  for f in "$p.bin" "$p.xml" "$p-utf8.xml"; do
    for format in binary xml xml-utf8; do measure "$work/$f" "$format"; done
  done
done
measure "$work/wide2000.bin" binary
measure "$work/wide2000.bin" binary --max-memory 64M
measure "$work/wide32768.bin" binary
measure "$work/wide32768.bin" binary --max-memory 1G
