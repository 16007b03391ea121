#!/usr/bin/env bash
# Two builds side by side: every conversion of the benchmark matrix and every Google Benchmark
# program of bench/, timed with the old build and the new one in the same run, round by round,
# and the outputs of the two builds compared byte for byte. Prints one Markdown table.
#
#   bench/bench_compare.sh OLD_BUILD NEW_BUILD
#
# OLD_BUILD and NEW_BUILD are Release build folders of two checkouts (each with cli/ostrel2xml,
# and bench/ when built with -DOSTREL_BUILD_BENCH=ON). Settings (environment):
#   WORK        folder holding the matrix packets (<packet>.bin, .xml, .utf8.xml), as
#               bench_matrix.sh leaves them with WORK set; packets missing there are made with
#               NEW_BUILD's generators (SIZE MB, default 100)
#   RUNS        rounds; figures are medians over them (default 5)
#   PACKETS     packets (default: flat strings nested deep blobs wide)
#   DIRECTIONS  directions (default: xml-bin utf8-bin bin-xml bin-utf8 bin-bin)
#   CORES       "1", "all" or both (default: 1 all)
#   CPU         the core that "1" pins to (default: the last this script may use)
# Column "new / old" is the median over the rounds of the new build's time over the old one's
# (below 1: the new build is faster).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh

[ $# = 2 ] || { echo "usage: bench/bench_compare.sh OLD_BUILD NEW_BUILD" >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
for b in "$old" "$new"; do
  [ -x "$b/cli/ostrel2xml" ] || { echo "bench_compare: $b/cli/ostrel2xml is missing" >&2; exit 2; }
done
runs=${RUNS:-5}
size=${SIZE:-100}
packets=${PACKETS:-flat strings nested deep blobs wide}
directions=${DIRECTIONS:-xml-bin utf8-bin bin-xml bin-utf8 bin-bin}
cores=${CORES:-1 all}
list=$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status)
cpu=${CPU:-${list##*[,-]}}
log() { echo "bench_compare: $*" >&2; }

if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/bench_compare.XXXXXX)
fi
out=$(mktemp -d /tmp/bench_compare_out.XXXXXX)
trap 'rm -rf "$out"; [ -n "${WORK:-}" ] || rm -rf "$work"' EXIT

# ---- The packets ------------------------------------------------------------------------------

for p in $packets; do
  [ -s "$work/$p.bin" ] && [ -s "$work/$p.xml" ] && [ -s "$work/$p.utf8.xml" ] && continue
  log "making $p ($size MB)"
  case $p in
    flat)
      "$new/bench/gen_packet" "$work/probe.bin" 20000 >/dev/null
      rows=$(awk -v t="$size" -v p="$(stat -c %s "$work/probe.bin")" \
        'BEGIN{printf "%d", t * 1e6 * 20000 / p + 1}')
      "$new/bench/gen_packet" "$work/flat.bin" "$rows" >/dev/null
      rm -f "$work/probe.bin" ;;
    *) "$new/bench/gen_matrix" "$p" "$work/$p.bin" "$size" >/dev/null ;;
  esac
  "$new/cli/ostrel2xml" "$work/$p.bin" "$work/$p.xml" --format xml --codepage 1252 >/dev/null
  "$new/cli/ostrel2xml" "$work/$p.bin" "$work/$p.utf8.xml" --format xml-utf8 \
    --codepage 1252 >/dev/null
done

# ---- Timing -----------------------------------------------------------------------------------

declare -A times
input_of() {
  case $2 in
    xml-bin) echo "$work/$1.xml" ;;
    utf8-bin) echo "$work/$1.utf8.xml" ;;
    *) echo "$work/$1.bin" ;;
  esac
}
format_of() {
  case $1 in
    bin-xml) echo xml ;;
    bin-utf8) echo xml-utf8 ;;
    *) echo binary ;;
  esac
}
# time_conv KEY BUILD PACKET DIRECTION CORES OUTPUT: one conversion, its wall time appended.
time_conv() {
  local key=$1 build=$2 p=$3 dir=$4 c=$5 dest=$6 pinning=()
  [ "$c" = 1 ] && pinning=(taskset -c "$cpu")
  local t0 t1
  t0=$(date +%s%N)
  "${pinning[@]}" "$build/cli/ostrel2xml" "$(input_of "$p" "$dir")" "$dest" \
    --format "$(format_of "$dir")" --codepage 1252 >/dev/null || { log "failed: $build $p $dir"; exit 1; }
  t1=$(date +%s%N)
  times[$key]+=" $(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.6f", (b - a) / 1e9}')"
}

different=()
log "timing: $runs rounds, 1 core = cpu $cpu, all cores = $(nproc)"
for round in $(seq "$runs"); do
  log "round $round of $runs"
  for p in $packets; do
    for dir in $directions; do
      for c in $cores; do
        # The order of the two builds turns with the round.
        if ((round % 2)); then order="old new"; else order="new old"; fi
        for which in $order; do
          build=$old
          [ "$which" = new ] && build=$new
          time_conv "$p|$dir|$c|$which" "$build" "$p" "$dir" "$c" "$out/$which"
        done
        if [ "$round" = 1 ] && ! cmp -s "$out/old" "$out/new"; then
          different+=("$p $dir")
        fi
      done
    done
  done
done

echo
echo "RUNS=$runs (medians, paired by round), 1 core = taskset -c $cpu, all cores = $(nproc);" \
  "old = $old, new = $new"
echo
echo "| packet | direction | cores | old s | new s | new / old |"
echo "|---|---|---|---:|---:|---:|"
for p in $packets; do
  for dir in $directions; do
    for c in $cores; do
      o=${times[$p|$dir|$c|old]}
      n=${times[$p|$dir|$c|new]}
      printf '| %s | %s | %s | %.3f | %.3f | %.3f |\n' "$p" "$dir" "$c" \
        "$(echo "$o" | median)" "$(echo "$n" | median)" "$(paired "$o" "$n")"
    done
  done
done

# ---- Google Benchmark programs ----------------------------------------------------------------

if [ -d "$old/bench" ] && [ -d "$new/bench" ]; then
  echo
  echo "| benchmark | old | new | new / old |"
  echo "|---|---:|---:|---:|"
  for prog in "$new"/bench/bench_*; do
    name=$(basename "$prog")
    [ -x "$prog" ] && [ -x "$old/bench/$name" ] || continue
    declare -A bm=()
    for which in old new; do
      build=$old
      [ "$which" = new ] && build=$new
      while IFS=, read -r bench_name _ real _ unit _; do
        case $bench_name in *_median\") bm[$which|${bench_name%_median\"}]="$real $unit" ;; esac
      done < <("$build/bench/$name" --benchmark_repetitions="$runs" \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null)
    done
    for key in "${!bm[@]}"; do
      [ "${key%%|*}" = new ] || continue
      b=${key#new|}
      [ -n "${bm[old|$b]:-}" ] || continue
      read -r ov unit <<<"${bm[old|$b]}"
      read -r nv _ <<<"${bm[new|$b]}"
      printf '| %s %s | %.4g %s | %.4g %s | %.3f |\n' "$name" "${b#\"}" "$ov" "$unit" "$nv" \
        "$unit" "$(awk -v o="$ov" -v n="$nv" 'BEGIN{print n / o}')"
    done
    unset bm
  done
fi

if [ ${#different[@]} -gt 0 ]; then
  echo
  echo "Outputs that differ between the builds: ${different[*]}"
else
  echo
  echo "Every output of the new build equals the old build's byte for byte."
fi
