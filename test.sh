#!/usr/bin/env bash
# Installs what is missing, builds with tests and runs every test with ctest.
# --sanitize builds and tests under AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
# --tsan builds and tests under ThreadSanitizer in build-tsan/.
# --fuzz builds the fuzz targets with clang and libFuzzer in build-fuzz/ and runs each for
#   OSTREL_FUZZ_SECONDS seconds (default 60) from its seed corpus.
# --windows builds the Windows DLLs (32 and 64 bits) and runs their tests under Wine in
# build-windows/ (scripts/windows.sh).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh

if [ "${1:-}" = "--fuzz" ]; then
  ostrel_install_missing "${ostrel_fuzz_packages[@]}"
  exec scripts/fuzz.sh "${OSTREL_FUZZ_SECONDS:-60}"
fi
ostrel_install_missing
if [ "${1:-}" = "--windows" ]; then
  source scripts/windows.sh
  ostrel_windows_test
  exit 0
fi

dir=build-test
# The benchmarks are built too, so that a change that breaks one is seen at once.
opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_TESTS=ON -DOSTREL_BUILD_BENCH=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  opts=(-DCMAKE_BUILD_TYPE=Debug -DOSTREL_BUILD_TESTS=ON -DOSTREL_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
elif [ "${1:-}" = "--tsan" ]; then
  dir=build-tsan
  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_TESTS=ON -DOSTREL_TSAN=ON)
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
fi
ostrel_build "$dir" "${opts[@]}"
ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)"
