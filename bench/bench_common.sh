# Shared by the benchmark scripts (sourced): `best CMD...` is the smallest wall-clock time in
# seconds of `runs` runs of CMD (its output dropped); `runs` is the caller's.
now() { date +%s.%N; }
best() {
  local b="" t0 t1 t
  for _ in $(seq "$runs"); do
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
# `median` of the numbers on standard input (separated by spaces or lines); `paired A B`: the
# median over the rounds of B's time divided by A's, for two lists of times taken round by round.
median() { tr ' ' '\n' | awk 'NF' | sort -g | awk '{v[NR] = $1} END{
  if (NR == 0) exit; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
paired() {
  paste -d' ' <(echo "$1" | tr ' ' '\n' | awk 'NF') <(echo "$2" | tr ' ' '\n' | awk 'NF') |
    awk '{print $2 / $1}' | tr '\n' ' ' | median
}
# `make_packet P`: the matrix packet P in $work as P.bin (about $size MB) and converted by the
# command line to P.xml (code page 1252) and P.utf8.xml; uses $build, $cli, $work, $size, log.
make_packet() {
  local p=$1 target probe rows
  target=$(awk -v s="$size" 'BEGIN{printf "%d", s * 1e6}')
  case $p in
    flat)
      # gen_packet counts rows: take its bytes per row from a small packet.
      "$build/bench/gen_packet" "$work/probe.bin" 20000 >/dev/null
      probe=$(stat -c %s "$work/probe.bin")
      rows=$(awk -v t="$target" -v p="$probe" 'BEGIN{printf "%d", t * 20000 / p + 1}')
      "$build/bench/gen_packet" "$work/flat.bin" "$rows" >/dev/null
      rm -f "$work/probe.bin" ;;
    strings | nested | deep | blobs | wide)
      "$build/bench/gen_matrix" "$p" "$work/$p.bin" "$size" >/dev/null ;;
    *) log "unknown packet $p"; exit 2 ;;
  esac
  "$cli" "$work/$p.bin" "$work/$p.xml" --format xml --codepage 1252 >/dev/null
  "$cli" "$work/$p.bin" "$work/$p.utf8.xml" --format xml-utf8 --codepage 1252 >/dev/null
}
