#!/usr/bin/env bash
# Binary-to-binary conversion through the CLI against a plain copy of the same file, in the
# same run: a generated packet of ROWS rows (default 1,000,000) of mixed columns. Reports the
# best of RUNS runs (default 3) of each, their ratio and the converter's MB/s, and its peak
# memory against the limit of 4 x the input size + 64 MB (/usr/bin/time -v). The output must
# be byte-identical to the input, since the generator writes in the engine's own order.
# Figures are taken with the default allocator. The converter advises large pages
# (MADV_HUGEPAGE) for its whole-packet buffers; that takes effect when the system's transparent
# huge page setting is "madvise" or "always" (printed below; the figures in the notes were taken
# with "madvise"), and with "never" the buffers use ordinary pages.
#
#   bench/bench_binary.sh [ROWS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
ostrel_install_missing time
rows=${1:-1000000}
runs=${2:-3}
build=${OSTREL_BENCH_BUILD:-build-bench}  # its own Release folder unless told otherwise
work_log=$(mktemp)
if ! ostrel_build "$build" -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_BENCH=ON >"$work_log" 2>&1; then
  tail -20 "$work_log"
  echo "bench_binary: the Release build failed (full log: $work_log)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=$work/in.bin
"$build/bench/gen_packet" "$input" "$rows"
size=$(stat -c %s "$input")

source bench/bench_common.sh

sync
copy=$(best cp "$input" "$work/copy.bin")
conv=$(best "$build/cli/ostrel2xml" "$input" "$work/out.bin" --format binary)
/usr/bin/time -v "$build/cli/ostrel2xml" "$input" "$work/out.bin" --format binary \
  2>"$work/time.txt" >/dev/null
peak_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time.txt")
identical=no
cmp -s "$input" "$work/out.bin" && identical=yes

limit_kb=$(( (4 * size) / 1024 + 64 * 1024 ))
ratio=$(echo "$conv / $copy" | bc -l)
mbs=$(echo "$size / 1048576 / $conv" | bc -l)
thp=$(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)
printf 'input: %d rows, %.1f MB\n' "$rows" "$(echo "$size / 1048576" | bc -l)"
printf 'transparent huge pages: %s\n' "$thp"
printf 'cp:         %.3f s\n' "$copy"
printf 'ostrel2xml: %.3f s  (%.1f MB/s)\n' "$conv" "$mbs"
printf 'ratio to cp: %.2fx (goal: within 10x)\n' "$ratio"
printf 'peak memory: %d MB (limit %d MB = 4 x input + 64 MB)\n' $((peak_kb / 1024)) $((limit_kb / 1024))
printf 'output identical to input: %s\n' "$identical"
status=0
[ "$identical" = yes ] || status=1
[ "$peak_kb" -le "$limit_kb" ] || status=1
[ "$(echo "$ratio <= 10" | bc -l)" = 1 ] || status=1
exit $status
