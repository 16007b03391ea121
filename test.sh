#!/usr/bin/env bash
# Installs what is missing, builds with tests and runs every test with ctest.
# --sanitize builds and tests under AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
# --windows builds the Windows DLLs (32 and 64 bits) and runs their tests under Wine in
# build-windows/ (scripts/windows.sh).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
ostrel_install_missing
if [ "${1:-}" = "--windows" ]; then
  source scripts/windows.sh
  ostrel_windows_test
  exit 0
fi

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
