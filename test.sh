#!/usr/bin/env bash
# Installs what is missing, builds with tests and runs every test with ctest.
# --sanitize builds and tests under AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
ostrel_install_missing

dir=build-test
opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  opts=(-DCMAKE_BUILD_TYPE=Debug -DOSTREL_BUILD_TESTS=ON -DOSTREL_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
ostrel_build "$dir" "${opts[@]}"
ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)"
