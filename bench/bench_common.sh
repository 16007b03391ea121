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
