#!/usr/bin/env bash
# Instruction counts of every direction on every packet of the benchmark matrix: a figure that
# does not move with the machine's load, for before/after comparisons on shared machines where
# wall-clock times of identical runs differ by up to twice. Each conversion runs once under
# valgrind's callgrind with OSTREL_THREADS=0 (the one-core work), the counts of the whole
# process (start, reading, converting, writing) in millions.
#
#   bench/bench_instructions.sh
#
# Settings (environment):
#   SIZE        size of each binary packet in MB of 1,000,000 bytes (default 5)
#   PACKETS     packets to run (default: flat strings nested deep blobs wide)
#   DIRECTIONS  directions to run (default: xml-bin utf8-bin bin-xml bin-utf8 bin-bin)
#   JOBS        conversions counted at once (default: the cores this script may use)
#   WORK        folder (a path without spaces) for the packets, kept afterwards (default: a
#               temporary one)
#   BASELINE    another build's ostrel2xml: counted on the same files, with its count over the
#               converter's (above 1: fewer instructions now)
# The packets are bench_matrix.sh's, made the same way (bench/tools, then the command line).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
source bench/bench_common.sh
ostrel_install_missing valgrind

size=${SIZE:-5}
packets=${PACKETS:-flat strings nested deep blobs wide}
directions=${DIRECTIONS:-xml-bin utf8-bin bin-xml bin-utf8 bin-bin}
jobs=${JOBS:-$(nproc)}
build=build-bench-matrix
log() { echo "bench_instructions: $*" >&2; }

if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/bench_instructions.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

log "Release build in $build"
ostrel_build "$build" -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_BENCH=ON >/dev/null
cli=$PWD/$build/cli/ostrel2xml
baseline=${BASELINE:-}
if [ -n "$baseline" ]; then
  [ -x "$baseline" ] || { log "BASELINE $baseline is not a program"; exit 2; }
fi

for p in $packets; do
  log "making $p ($size MB)"
  make_packet "$p"
done

# count PROGRAM PACKET DIRECTION TAG: writes the program's instruction count to a file of its own.
count() {
  local program=$1 p=$2 dir=$3 tag=$4 in fmt
  case $dir in
    xml-bin) in=$p.xml fmt=binary ;;
    utf8-bin) in=$p.utf8.xml fmt=binary ;;
    bin-xml) in=$p.bin fmt=xml ;;
    bin-utf8) in=$p.bin fmt=xml-utf8 ;;
    bin-bin) in=$p.bin fmt=binary ;;
    *) log "unknown direction $dir"; exit 2 ;;
  esac
  local out=$work/$tag.$p.$dir
  OSTREL_THREADS=0 valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$program" "$work/$in" "$out.out" --format "$fmt" --codepage 1252 >/dev/null 2>"$out.log" ||
    { log "failed: $program $in --format $fmt"; exit 1; }
  grep -o 'Collected : [0-9]*' "$out.log" | awk '{print $3}' >"$out.count"
  rm -f "$out.out" "$out.log"
}

log "counting with $jobs at once"
running=0
for p in $packets; do
  for dir in $directions; do
    for tag in conv ${baseline:+base}; do
      program=$cli
      [ "$tag" = base ] && program=$baseline
      count "$program" "$p" "$dir" "$tag" &
      running=$((running + 1))
      if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
      fi
    done
  done
done
wait

declare -A label=([xml-bin]="XML → binary" [utf8-bin]="UTF-8 XML → binary"
  [bin-xml]="binary → XML" [bin-utf8]="binary → UTF-8 XML" [bin-bin]="binary → binary")
echo
echo "SIZE=$size MB packets; instructions of the whole process in millions (callgrind," \
  "OSTREL_THREADS=0); per byte: of the XML document, or of the binary packet for binary → binary"
echo
head="| packet | direction | instructions (M) | per byte |"
rule="|---|---|---:|---:|"
if [ -n "$baseline" ]; then
  head+=" before (M) | × before |"
  rule+="---:|---:|"
fi
echo "$head"
echo "$rule"
for p in $packets; do
  for dir in $directions; do
    case $dir in
      xml-bin | bin-xml) bytes=$(stat -c %s "$work/$p.xml") ;;
      utf8-bin | bin-utf8) bytes=$(stat -c %s "$work/$p.utf8.xml") ;;
      *) bytes=$(stat -c %s "$work/$p.bin") ;;
    esac
    n=$(cat "$work/conv.$p.$dir.count")
    line=$(awk -v n="$n" -v b="$bytes" 'BEGIN{printf "%.1f | %.1f", n / 1e6, n / b}')
    if [ -n "$baseline" ]; then
      m=$(cat "$work/base.$p.$dir.count")
      line+=$(awk -v n="$n" -v m="$m" 'BEGIN{printf " | %.1f | %.2f", m / 1e6, m / n}')
    fi
    echo "| $p | ${label[$dir]} | $line |"
  done
done
