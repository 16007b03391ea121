#!/usr/bin/env bash
# Writes the seed corpus: the sample packet in its three forms, made by the project's own code,
# and a flat table of 40 rows written here (the form the rows of which go to workers), with its
# other two forms made by the converter.
# Usage: fuzz/make_corpus.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/corpus"
mkdir -p "$out"
"$build/examples/make_sample" "$out/sample.bin" >/dev/null
"$build/cli/ostrel2xml" "$out/sample.bin" "$out/sample.xml" --format xml
"$build/cli/ostrel2xml" "$out/sample.bin" "$out/sample-utf8.xml" --format xml-utf8
{
  printf '<?xml version="1.0" standalone="yes"?>  <DATAPACKET Version="2.0"><METADATA><FIELDS>'
  printf '<FIELD attrname="ID" fieldtype="i4"/><FIELD attrname="Name" fieldtype="string" WIDTH="24"/>'
  printf '<FIELD attrname="Big" fieldtype="i8"/></FIELDS><PARAMS/></METADATA><ROWDATA>'
  for i in $(seq 0 39); do printf '<ROW ID="%d" Name="n%d &amp; m" Big="%d"/>' "$i" $((i * 7)) $((i << 20)); done
  printf '</ROWDATA></DATAPACKET>'
} >"$out/flat.xml"
"$build/cli/ostrel2xml" "$out/flat.xml" "$out/flat.bin" --format binary
"$build/cli/ostrel2xml" "$out/flat.xml" "$out/flat-utf8.xml" --format xml-utf8
echo "seed corpus in $out"
