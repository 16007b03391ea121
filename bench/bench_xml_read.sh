#!/usr/bin/env bash
# XML reading benchmark: converts the XML (code page) and UTF-8 XML files of the XML writing
# benchmark back to binary through the command line and, in the same run, times pugixml parsing
# the same files in place and visiting every attribute (peer_pugixml_parse.cpp) and
# `xmllint --stream --noout` on them. Reports MB/s of XML read and both ratios.
#
#   bench/bench_xml_read.sh [XML UTF8XML]
#
# Without arguments the two files are made as bench/bench_xml_write.sh makes them: the
# 1,000,000-row packet of the binary benchmark's generator converted with --format xml and
# --format xml-utf8. Figures are the best of RUNS runs (default 3), default allocator,
# transparent huge pages as the system has them (cat /sys/kernel/mm/transparent_hugepage/enabled),
# Release build.
# Goals: the whole XML-to-binary conversion at least as fast as pugixml's parse alone, and at
# least 3 times as fast as xmllint --stream.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
ostrel_install_missing libpugixml-dev time

runs=${RUNS:-3}
rows=${ROWS:-1000000}
build=build-bench-xmlr
work=$(mktemp -d /tmp/bench_xml_read.XXXXXX)
trap 'rm -rf "$work"' EXIT

ostrel_build "$build" -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_BENCH=ON >/dev/null
cli=$build/cli/ostrel2xml
peer=$build/bench/peer_pugixml_parse
for program in "$cli" "$peer"; do
  [ -x "$program" ] || { echo "bench_xml_read: $program was not built" >&2; exit 1; }
done

if [ $# -ge 2 ]; then
  cp_xml=$1
  u8_xml=$2
else
  "$build/bench/gen_packet" "$work/rows.bin" "$rows"
  cp_xml=$work/cp.xml
  u8_xml=$work/utf8.xml
  "$cli" "$work/rows.bin" "$cp_xml" --format xml
  "$cli" "$work/rows.bin" "$u8_xml" --format xml-utf8
fi

# best_of CMD...: the smallest wall time in seconds of $runs runs of CMD.
best_of() {
  local best=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e" -o "$work/time" "$@" >/dev/null || {
      echo "bench_xml_read: failed: $*" >&2
      exit 1
    }
    local secs
    secs=$(cat "$work/time")
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$secs; fi
  done
  echo "$best"
}

# peer_best FILE: the smallest time the peer reports for its own parse and walk.
peer_best() {
  local best=""
  for _ in $(seq "$runs"); do
    local out secs
    out=$("$peer" "$1") || exit 1
    secs=$(echo "$out" | awk '{print $2}')
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$secs; fi
  done
  echo "$best"
}

line() {  # name bytes seconds
  awk -v n="$1" -v b="$2" -v s="$3" 'BEGIN{
    printf "%-32s %8.1f MB  %7.3f s  %8.1f MB/s\n", n, b / 1e6, s, b / 1e6 / (s > 0 ? s : 1e-9)}'
}

echo "best of $runs runs; the converter's time includes reading the file, loading the dataset"
echo "and writing the binary packet; the peer's only its in-place parse and attribute walk"
for kind in cp u8; do
  if [ "$kind" = cp ]; then file=$cp_xml; label="xml"; else file=$u8_xml; label="xml-utf8"; fi
  bytes=$(stat -c %s "$file")
  conv=$(best_of "$cli" "$file" "$work/back.bin" --format binary)
  pugi=$(peer_best "$file")
  lint_file=$file
  if [ "$kind" = cp ]; then
    # The code-page document declares no encoding, which xmllint would read as UTF-8: it gets a
    # copy that names the code page (windows-1252, the benchmark's).
    lint_file=$work/cp-declared.xml
    decl_end=$(head -c 512 "$file" | grep -bo '?>' | head -n 1 | cut -d: -f1)
    { printf '<?xml version="1.0" encoding="windows-1252" standalone="yes"?>'
      tail -c +$((decl_end + 3)) "$file"; } >"$lint_file"
  fi
  lint=$(best_of xmllint --stream --noout "$lint_file")
  echo "$label: $file"
  line "  ostrel2xml --format binary" "$bytes" "$conv"
  line "  pugixml in-place parse + walk" "$bytes" "$pugi"
  line "  xmllint --stream --noout" "$bytes" "$lint"
  awk -v c="$conv" -v p="$pugi" -v l="$lint" 'BEGIN{
    printf "  ratio to pugixml parse: %.2f (goal: at least 1)\n", p / c
    printf "  ratio to xmllint --stream: %.2f (goal: at least 3)\n", l / c}'
done
