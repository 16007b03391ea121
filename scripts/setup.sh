#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when one is missing, then configures and
# builds. Sourced by run.sh and test.sh.
set -euo pipefail

ostrel_packages=(cmake ninja-build g++ libicu-dev libgtest-dev libbenchmark-dev libxml2-utils
                 nlohmann-json3-dev libsqlite3-dev python3)
# The fuzz build (test.sh --fuzz): clang with its libFuzzer and sanitizer runtimes.
ostrel_fuzz_packages=(clang libclang-rt-14-dev)

ostrel_install_missing() {
  local missing=()
  for p in "${ostrel_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

# ostrel_build DIR [cmake options...]
ostrel_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)"
}
