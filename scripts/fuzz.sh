#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/, writes the seed corpus, and runs each target for SECONDS seconds (default 60)
# from it. A crash, a leak, a sanitizer report or a timeout fails the run; the input that caused
# it is kept in build-fuzz/findings/.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
seconds=${1:-60}
dir=build-fuzz

ostrel_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DOSTREL_BUILD_FUZZ=ON -DOSTREL_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fuzz/make_corpus.sh "$dir"

mkdir -p "$dir/findings"
for target in fuzz/fuzz_*.cpp; do
  name=$(basename "$target" .cpp)
  # New inputs the run finds go to a working corpus of its own; the seeds stay as they are.
  work="$dir/corpus/$name"
  mkdir -p "$work"
  echo "fuzzing $name for ${seconds}s"
  "$dir/fuzz/$name" "$work" fuzz/corpus -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$dir/findings/$name-"
done
