#!/usr/bin/env bash
# Installs what is missing, builds Release into build/ and runs the converter.
# With no arguments it converts the bundled sample packet to XML and prints the start.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
ostrel_install_missing
ostrel_build build -DCMAKE_BUILD_TYPE=Release

if [ $# -gt 0 ]; then
  exec build/cli/ostrel2xml "$@"
fi
build/examples/make_sample examples/sample.bin
build/cli/ostrel2xml examples/sample.bin build/sample.xml --format xml
echo "converted examples/sample.bin to build/sample.xml:"
head -c 600 build/sample.xml
echo
