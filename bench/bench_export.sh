#!/usr/bin/env bash
# The exports of a generated packet of ROWS rows (default 1,000,000, the packet of
# bench_binary.sh) to JSON, JSON lines, CSV and SQLite, beside the plain conversions of the same
# file to binary and to UTF-8 XML, in the same run: best of RUNS runs (default 3) of each, its
# MB/s of input and its time as a multiple of the binary conversion. Then the batch conversion
# of FILES small packets (default 1,000) with -j 1 (with and without helper threads per file)
# and with -j N (the cores), and the speed-up of -j. Figures are taken with the default allocator on a Release build.
#
#   bench/bench_export.sh [ROWS] [RUNS] [FILES]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
ostrel_install_missing
rows=${1:-1000000}
runs=${2:-3}
files=${3:-1000}
build=${OSTREL_BENCH_BUILD:-build-bench}
work_log=$(mktemp)
if ! ostrel_build "$build" -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_BENCH=ON >"$work_log" 2>&1; then
  tail -20 "$work_log"
  echo "bench_export: the Release build failed (full log: $work_log)" >&2
  exit 1
fi
cli=$build/cli/ostrel2xml

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=$work/in.bin
"$build/bench/gen_packet" "$input" "$rows" >/dev/null
size=$(stat -c %s "$input")

source bench/bench_common.sh

printf 'input: %d rows, %.1f MB\n' "$rows" "$(echo "$size / 1048576" | bc -l)"
printf '%-22s %9s %9s %9s\n' "work" "seconds" "MB/s" "x binary"
base=$(best "$cli" "$input" "$work/out.bin" --format binary)
report() {
  printf '%-22s %9.3f %9.1f %9.2f\n' "$1" "$2" "$(echo "$size / 1048576 / $2" | bc -l)" \
    "$(echo "$2 / $base" | bc -l)"
}
report "convert binary" "$base"
report "convert xml-utf8" "$(best "$cli" "$input" "$work/out.xml" --format xml-utf8)"
for target in json jsonl csv sqlite; do
  report "export $target" "$(best "$cli" export "$input" --to "$target" -o "$work/out.$target" -q)"
done

# Batch: many small packets (the first 100 rows of the same table).
small=$work/small
mkdir -p "$small"
"$build/bench/gen_packet" "$small/p0.bin" 100 >/dev/null
for i in $(seq 1 $((files - 1))); do cp "$small/p0.bin" "$small/p$i.bin"; done
cores=$(nproc)
one=$(best "$cli" convert --format xml-utf8 --out-dir "$work/b1" -j 1 -q "$small"/*.bin)
bare=$(best "$cli" convert --format xml-utf8 --out-dir "$work/b0" -j 1 --threads 0 -q "$small"/*.bin)
many=$(best "$cli" convert --format xml-utf8 --out-dir "$work/bn" -j "$cores" -q "$small"/*.bin)
printf 'batch of %d small packets to xml-utf8:\n' "$files"
printf '  -j 1 (helper threads per file) %.3f s\n' "$one"
printf '  -j 1 --threads 0               %.3f s\n' "$bare"
printf '  -j %-2d (no helper threads)     %.3f s  speed-up %.2fx over -j 1, %.2fx over -j 1 --threads 0\n' \
  "$cores" "$many" "$(echo "$one / $many" | bc -l)" "$(echo "$bare / $many" | bc -l)"
