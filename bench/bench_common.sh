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
