#!/usr/bin/env bash
# Benchmark matrix: every packet shape, every direction, the converter and its peers timed on
# the same files in the same run, at one core and at all cores. Prints one Markdown table (the
# README's performance section holds the last one taken).
#
#   bench/bench_matrix.sh
#
# Settings (environment):
#   SIZE        size of each binary packet in MB of 1,000,000 bytes (default 100)
#   RUNS        rounds; figures are medians over them (default 5)
#   PACKETS     packets to run (default: flat strings nested deep blobs wide)
#   DIRECTIONS  directions to run (default: xml-bin utf8-bin bin-xml bin-utf8 bin-bin)
#   CORES       "1", "all" or both (default: 1 all)
#   CPU         the core that "1" pins to with taskset (default: the last this script may use)
#   WORK        folder (a path without spaces) for the packets and outputs, kept afterwards
#               (default: a temporary one)
#   OSTREL_BENCH_CXXFLAGS  extra compiler flags for the Release build
#   BASELINE    another build's ostrel2xml (say, of an older commit): timed in the same rounds
#               on the same files, so the table gives before and after side by side
# A quick run: SIZE=5 RUNS=3 PACKETS="strings nested" bench/bench_matrix.sh
#
# Packets (bench/tools): flat is gen_packet's mixed packet; strings, nested, deep, blobs and
# wide come from gen_matrix. Each is made in binary, then converted by the command line to XML
# in code page 1252 and to UTF-8 XML; those three files are the inputs of every direction.
#
# Directions and the peers timed beside them, on the same document:
#   xml-bin   code-page XML -> binary    pugixml in-place parse and attribute walk;
#                                        xmllint --stream (on a copy that declares windows-1252)
#   utf8-bin  UTF-8 XML -> binary        the same two on the UTF-8 file
#   bin-xml   binary -> code-page XML    pugixml DOM build and save of that XML document
#   bin-utf8  binary -> UTF-8 XML        pugixml DOM build and save of the UTF-8 document
#   bin-bin   binary -> binary           cp of the binary packet
# The converter, xmllint and cp are timed by the wall clock around the whole process (start,
# reading, converting, writing); the pugixml peers report only their own parse and walk, or
# DOM build and save (their file reading is not timed), which favours them.
#
# Columns: MB/s is megabytes of the XML document (read or written) per second, or of the
# binary packet for bin-bin, from the median time. "x peer" is the peer's time divided by the
# converter's on the same document, taken in each round and the median over the rounds (above
# 1: the converter is faster). "all / 1" is the converter's 1-core time over its all-cores time.
# "threads off" is the time with OSTREL_THREADS=0 over the time without it, at 1 core and at
# all cores. Peak memory is the largest resident size of the converter in any run
# (/usr/bin/time %M), against the budget 4 x input + 2 x output + 64 MB. With BASELINE, two
# more columns: the baseline's MB/s, and its time over the converter's (above 1: faster now).
# Every round runs every program of every cell once, in an order that turns round by round, so
# that a change in the machine's load touches all of them alike, and backwards every other round,
# so that no program always follows the same one. After each program the written files are
# synced outside its time, so that the next one does not pay for their writeback.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
source bench/bench_common.sh
ostrel_install_missing libpugixml-dev time

size=${SIZE:-100}
runs=${RUNS:-5}
packets=${PACKETS:-flat strings nested deep blobs wide}
directions=${DIRECTIONS:-xml-bin utf8-bin bin-xml bin-utf8 bin-bin}
cores=${CORES:-1 all}
for c in $cores; do
  [ "$c" = 1 ] || [ "$c" = all ] || { echo "bench_matrix: CORES takes 1 and all" >&2; exit 2; }
done
build=build-bench-matrix

# The last core of this script's affinity list, unless CPU names one.
last_cpu() {
  local list
  list=$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status)
  echo "${list##*[,-]}"
}
cpu=${CPU:-$(last_cpu)}

if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/bench_matrix.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

log() { echo "bench_matrix: $*" >&2; }

log "Release build in $build"
ostrel_build "$build" -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_BENCH=ON \
  "-DCMAKE_CXX_FLAGS=${OSTREL_BENCH_CXXFLAGS:-}" >/dev/null
cli=$build/cli/ostrel2xml
parse_peer=$build/bench/peer_pugixml_parse
dom_peer=$build/bench/peer_pugixml_write
for program in "$cli" "$parse_peer" "$dom_peer" "$build/bench/gen_matrix" "$build/bench/gen_packet"
do
  [ -x "$program" ] || { log "$program was not built"; exit 1; }
done
baseline=${BASELINE:-}
if [ -n "$baseline" ]; then
  [ -x "$baseline" ] || { log "BASELINE $baseline is not a program"; exit 2; }
fi

# ---- The packets ------------------------------------------------------------------------------

convert() { "$cli" "$@" --codepage 1252 >/dev/null; }
for p in $packets; do
  log "making $p ($size MB)"
  make_packet "$p"
  # The code-page document declares no encoding, which xmllint would read as UTF-8: it gets a
  # copy that names the code page.
  decl_end=$(head -c 512 "$work/$p.xml" | grep -bo '?>' | head -n 1 | cut -d: -f1)
  { printf '<?xml version="1.0" encoding="windows-1252" standalone="yes"?>'
    tail -c +$((decl_end + 3)) "$work/$p.xml"; } >"$work/$p.lint.xml"
done

# ---- Timing -----------------------------------------------------------------------------------

declare -A times peak

# run KEY PIN CMD...: runs CMD once (pinned when PIN is 1) and appends its wall time in seconds
# to times[KEY]; the resident peak in KB goes to peak[KEY] when larger.
run() {
  local key=$1 pin=$2
  shift 2
  local pinning=()
  [ "$pin" = 1 ] && pinning=(taskset -c "$cpu")
  local t0 t1
  t0=$(date +%s%N)
  "${pinning[@]}" /usr/bin/time -f %M -o "$work/time" "$@" >"$work/stdout" || {
    log "failed: $*"
    exit 1
  }
  t1=$(date +%s%N)
  sync  # its written file goes to disk before the next program's clock starts
  times[$key]+=" $(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.6f", (b - a) / 1e9}')"
  local kb
  kb=$(tail -n 1 "$work/time")
  if [ -z "${peak[$key]:-}" ] || [ "$kb" -gt "${peak[$key]}" ]; then peak[$key]=$kb; fi
}
# run_peer KEY PIN CMD...: runs a pugixml peer, which prints its own time as the second field.
run_peer() {
  local key=$1 pin=$2
  shift 2
  local pinning=()
  [ "$pin" = 1 ] && pinning=(taskset -c "$cpu")
  local out
  out=$("${pinning[@]}" "$@") || { log "failed: $*"; exit 1; }
  sync
  times[$key]+=" $(echo "$out" | awk '{print $2}')"
}

# The programs of one cell (packet, direction, cores), as "kind|command" lines: the converter,
# the converter with threads off, then the peers.
cell_programs() {
  local p=$1 dir=$2 out=$work/out
  local in_bin=$work/$p.bin cp_xml=$work/$p.xml u8_xml=$work/$p.utf8.xml
  case $dir in
    xml-bin)
      echo "conv|$cli $cp_xml $out.bin --format binary --codepage 1252"
      echo "pugixml parse|$parse_peer $cp_xml"
      echo "xmllint|xmllint --stream --noout $work/$p.lint.xml" ;;
    utf8-bin)
      echo "conv|$cli $u8_xml $out.bin --format binary --codepage 1252"
      echo "pugixml parse|$parse_peer $u8_xml"
      echo "xmllint|xmllint --stream --noout $u8_xml" ;;
    bin-xml)
      echo "conv|$cli $in_bin $out.xml --format xml --codepage 1252"
      echo "pugixml DOM|$dom_peer $cp_xml $work/peer.xml" ;;
    bin-utf8)
      echo "conv|$cli $in_bin $out.xml --format xml-utf8 --codepage 1252"
      echo "pugixml DOM|$dom_peer $u8_xml $work/peer.xml" ;;
    bin-bin)
      echo "conv|$cli $in_bin $out.bin --format binary --codepage 1252"
      echo "cp|cp $in_bin $work/copy.bin" ;;
    *) log "unknown direction $dir"; exit 2 ;;
  esac
}

# The bytes the MB/s of a direction counts: the XML document, or the binary packet.
direction_bytes() {
  case $2 in
    xml-bin | bin-xml) stat -c %s "$work/$1.xml" ;;
    utf8-bin | bin-utf8) stat -c %s "$work/$1.utf8.xml" ;;
    *) stat -c %s "$work/$1.bin" ;;
  esac
}
direction_input() {
  case $2 in
    xml-bin) stat -c %s "$work/$1.xml" ;;
    utf8-bin) stat -c %s "$work/$1.utf8.xml" ;;
    *) stat -c %s "$work/$1.bin" ;;
  esac
}
direction_output() {
  case $2 in
    bin-xml) stat -c %s "$work/$1.xml" ;;
    bin-utf8) stat -c %s "$work/$1.utf8.xml" ;;
    *) stat -c %s "$work/$1.bin" ;;
  esac
}

run_cell() {  # packet direction cores round
  local p=$1 dir=$2 c=$3 round=$4 pin=0
  [ "$c" = 1 ] && pin=1
  local lines=()
  mapfile -t lines < <(cell_programs "$p" "$dir")
  # The converter, threads off, the baseline and each peer: the order turns with the round.
  local jobs=("conv" "off") i
  [ -n "$baseline" ] && jobs+=("base")
  for ((i = 1; i < ${#lines[@]}; i++)); do jobs+=("$i"); done
  # Turned by the round, and every other round backwards, so that no program always runs after
  # the same one (a program after one that used much memory pays for the machine getting it
  # back).
  local n=${#jobs[@]} k
  for ((k = 0; k < n; k++)); do
    local at=$(((k + round) % n))
    ((round % 2 == 0)) && at=$(((n - 1 - k + round) % n))
    local job=${jobs[$at]}
    local key="$p|$dir|$c|$job" cmd
    case $job in
      conv) cmd=${lines[0]#*|}; run "$key" "$pin" $cmd ;;
      off) cmd=${lines[0]#*|}; run "$key" "$pin" env OSTREL_THREADS=0 $cmd ;;
      base) cmd=${lines[0]#*|}; run "$key" "$pin" "$baseline" ${cmd#"$cli "} ;;
      *)
        cmd=${lines[$job]#*|}
        case ${lines[$job]%%|*} in
          pugixml*) run_peer "$key" "$pin" $cmd ;;
          *) run "$key" "$pin" $cmd ;;
        esac ;;
    esac
  done
}

load_before=$(cut -d' ' -f1 /proc/loadavg)
log "timing: $runs rounds, 1 core = cpu $cpu, all cores = $(nproc)"
for round in $(seq "$runs"); do
  log "round $round of $runs"
  for p in $packets; do
    for dir in $directions; do
      for c in $cores; do run_cell "$p" "$dir" "$c" "$round"; done
    done
  done
done

# ---- The table --------------------------------------------------------------------------------

fmt() { awk -v v="$1" -v d="${2:-2}" 'BEGIN{if (v == "") print "-"; else printf "%.*f", d, v}'; }

declare -A label=([xml-bin]="XML → binary" [utf8-bin]="UTF-8 XML → binary"
  [bin-xml]="binary → XML" [bin-utf8]="binary → UTF-8 XML" [bin-bin]="binary → binary")

thp=$(sed 's/.*\[\(.*\)\].*/\1/' /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)
echo
echo "SIZE=$size MB packets, RUNS=$runs (medians, paired by round), 1 core = taskset -c $cpu," \
  "all cores = $(nproc); transparent huge pages: $thp; allocator: glibc malloc (default);" \
  "Release; machine load average $load_before before the rounds, $(cut -d' ' -f1 /proc/loadavg) after"
echo
echo "| packet | binary MB | XML MB | UTF-8 XML MB |"
echo "|---|---:|---:|---:|"
for p in $packets; do
  printf '| %s |' "$p"
  for f in "$p.bin" "$p.xml" "$p.utf8.xml"; do
    printf ' %s |' "$(awk -v b="$(stat -c %s "$work/$f")" 'BEGIN{printf "%.1f", b / 1e6}')"
  done
  echo
done
echo
has() { [[ " $cores " == *" $1 "* ]]; }
base_head="" base_rule=""
if [ -n "$baseline" ]; then
  base_head=" before MB/s 1 / all | × before 1 / all |"
  base_rule="---:|---:|"
fi
echo "| packet | direction | MB/s 1 core | × peer 1 core | MB/s all cores | × peer all cores | all / 1 | threads off 1 / all | peak MB (budget) |$base_head"
echo "|---|---|---:|---|---:|---|---:|---:|---:|$base_rule"
for p in $packets; do
  for dir in $directions; do
    bytes=$(direction_bytes "$p" "$dir")
    mapfile -t lines < <(cell_programs "$p" "$dir")
    declare -A speed=() ratio=() off=() bspeed=() bratio=()
    for c in $cores; do
      conv=${times[$p|$dir|$c|conv]}
      t=$(echo "$conv" | median)
      speed[$c]=$(awk -v b="$bytes" -v t="$t" 'BEGIN{printf "%.0f", b / 1e6 / t}')
      cellratio=""
      for ((i = 1; i < ${#lines[@]}; i++)); do
        r=$(paired "$conv" "${times[$p|$dir|$c|$i]}")
        cellratio+="${cellratio:+, }$(fmt "$r") × ${lines[$i]%%|*}"
      done
      ratio[$c]=$cellratio
      off[$c]=$(fmt "$(paired "$conv" "${times[$p|$dir|$c|off]}")")
      if [ -n "$baseline" ]; then
        bt=$(echo "${times[$p|$dir|$c|base]}" | median)
        bspeed[$c]=$(awk -v b="$bytes" -v t="$bt" 'BEGIN{printf "%.0f", b / 1e6 / t}')
        bratio[$c]=$(fmt "$(paired "$conv" "${times[$p|$dir|$c|base]}")")
      fi
    done
    base_cells=""
    if [ -n "$baseline" ]; then
      base_cells=" ${bspeed[1]:--} / ${bspeed[all]:--} | ${bratio[1]:--} / ${bratio[all]:--} |"
    fi
    scale="-"
    if has 1 && has all; then
      scale=$(fmt "$(paired "${times[$p|$dir|all|conv]}" "${times[$p|$dir|1|conv]}")")
    fi
    kb=0
    for c in $cores; do
      for job in conv off; do
        v=${peak[$p|$dir|$c|$job]:-0}
        [ "$v" -gt "$kb" ] && kb=$v
      done
    done
    mem=$(awk -v kb="$kb" -v i="$(direction_input "$p" "$dir")" \
      -v o="$(direction_output "$p" "$dir")" 'BEGIN{
        budget = 4 * i + 2 * o + 64 * 1048576
        printf "%.0f (%.0f)%s", kb * 1024 / 1e6, budget / 1e6, (kb * 1024 > budget) ? " OVER" : ""}')
    echo "| $p | ${label[$dir]} | ${speed[1]:--} | ${ratio[1]:--} | ${speed[all]:--} | ${ratio[all]:--} | $scale | ${off[1]:--} / ${off[all]:--} | $mem |$base_cells"
    unset speed ratio off bspeed bratio
  done
done

# A binary-to-binary conversion reproduces every packet of the matrix byte for byte, since the
# generators write in the engine's own order; say so when one does not.
for p in $packets; do
  convert "$work/$p.bin" "$work/out.bin" --format binary
  cmp -s "$work/$p.bin" "$work/out.bin" || log "note: $p does not convert to binary unchanged"
done
