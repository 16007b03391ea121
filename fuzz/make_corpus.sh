#!/usr/bin/env bash
# Writes the seed corpus: the sample packet in its three forms, made by the project's own code.
# Usage: fuzz/make_corpus.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/corpus"
mkdir -p "$out"
"$build/examples/make_sample" "$out/sample.bin" >/dev/null
"$build/cli/ostrel2xml" "$out/sample.bin" "$out/sample.xml" --format xml
"$build/cli/ostrel2xml" "$out/sample.bin" "$out/sample-utf8.xml" --format xml-utf8
echo "seed corpus in $out"
