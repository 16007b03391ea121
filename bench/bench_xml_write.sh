#!/usr/bin/env bash
# XML writing benchmark: converts the 1,000,000-row binary packet of the binary benchmark to XML
# (code page) and to UTF-8 XML through the command line, and in the same run times a peer that
# builds a pugixml DOM of the same rows and saves it raw (peer_pugixml_write.cpp). Reports MB/s of
# XML written, the ratio to the peer, and each conversion's peak memory against the budget
# input + 2 x output + 64 MB.
#
#   bench/bench_xml_write.sh [PACKET]
#
# PACKET: a binary packet to convert; by default the binary benchmark's generator makes it.
# Figures are the best of RUNS interleaved rounds (default 3), default allocator, transparent
# huge pages as the system has them (cat /sys/kernel/mm/transparent_hugepage/enabled); Release
# build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
ostrel_install_missing libpugixml-dev time

runs=${RUNS:-3}
build=build-bench-xmlw
work=$(mktemp -d /tmp/bench_xml_write.XXXXXX)
trap 'rm -rf "$work"' EXIT

# OSTREL_BENCH_CXXFLAGS: extra compiler flags for the benchmark build.
ostrel_build "$build" -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_BENCH=ON \
  "-DCMAKE_CXX_FLAGS=${OSTREL_BENCH_CXXFLAGS:-}" >/dev/null
cli=$build/cli/ostrel2xml
peer=$build/bench/peer_pugixml_write
[ -x "$cli" ] || { echo "bench_xml_write: $cli was not built" >&2; exit 1; }
[ -x "$peer" ] || { echo "bench_xml_write: $peer was not built" >&2; exit 1; }

# The 1,000,000-row packet, from the binary benchmark's generator.
packet=${1:-}
if [ -z "$packet" ]; then
  packet=$work/rows.bin
  "$build/bench/gen_packet" "$packet" 1000000
fi
input_bytes=$(stat -c %s "$packet")

# timed CMD...: runs CMD once; prints "seconds peak_kb".
timed() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}
# better A B: true when A is smaller than B (or B is empty).
better() { [ -z "$2" ] || awk -v a="$1" -v b="$2" 'BEGIN{exit !(a<b)}'; }

report() {  # name bytes seconds peak_kb
  awk -v n="$1" -v b="$2" -v s="$3" -v kb="$4" -v input="$input_bytes" 'BEGIN{
    budget = input + 2 * b + 64 * 1048576
    printf "%-22s %10.1f MB  %7.3f s  %8.1f MB/s  peak %7.1f MB (budget %7.1f MB) %s\n",
      n, b / 1e6, s, b / 1e6 / s, kb * 1024 / 1e6, budget / 1e6,
      (kb * 1024 <= budget) ? "ok" : "OVER"}'
}

echo "input: $packet ($((input_bytes / 1000000)) MB), best of $runs rounds (one run of each per round)"
# The runs are interleaved round by round, so that a change in the machine's load touches every
# program alike.
cp_s="" u8_s="" bin_s="" peer_best=""
run_cp() {
  read -r secs kb < <(timed "$cli" "$packet" "$work/cp.xml" --format xml)
  if better "$secs" "$cp_s"; then cp_s=$secs cp_kb=$kb; fi
}
run_u8() {
  read -r secs kb < <(timed "$cli" "$packet" "$work/utf8.xml" --format xml-utf8)
  if better "$secs" "$u8_s"; then u8_s=$secs u8_kb=$kb; fi
}
for round in $(seq "$runs"); do
  # The first run of a round is a little slower than the next; the two XML forms take turns.
  if [ $((round % 2)) -eq 1 ]; then run_cp; run_u8; else run_u8; run_cp; fi
  # Reference: the same packet converted to binary; the load and the file output are common to
  # all three conversions, so the difference estimates what writing the XML itself takes.
  read -r secs _ < <(timed "$cli" "$packet" "$work/out.bin" --format binary)
  if better "$secs" "$bin_s"; then bin_s=$secs; fi
  # The peer times its own DOM building and saving (its reading of the rows is not timed).
  read -r peer_bytes secs < <("$peer" "$work/utf8.xml" "$work/peer.xml")
  if better "$secs" "$peer_best"; then peer_best=$secs; fi
  # The peer leaves a gigabyte of freed memory behind; the next program to run pays for the
  # system taking it back, so an untimed conversion goes first in the next round.
  "$cli" "$packet" "$work/settle.bin" --format binary >/dev/null
done
cp_bytes=$(stat -c %s "$work/cp.xml")
u8_bytes=$(stat -c %s "$work/utf8.xml")
report "ostrel2xml xml" "$cp_bytes" "$cp_s" "$cp_kb"
report "ostrel2xml xml-utf8" "$u8_bytes" "$u8_s" "$u8_kb"
xmllint --noout --stream "$work/utf8.xml"
printf '%-22s %10.1f MB  %7.3f s  %8.1f MB/s\n' "pugixml DOM + save" \
  "$(awk -v b="$peer_bytes" 'BEGIN{print b / 1e6}')" "$peer_best" \
  "$(awk -v b="$peer_bytes" -v s="$peer_best" 'BEGIN{print b / 1e6 / s}')"
printf '%-22s %24.3f s\n' "ostrel2xml binary" "$bin_s"
awk -v a="$u8_bytes" -v s="$u8_s" -v c="$cp_bytes" -v t="$cp_s" -v b="$peer_bytes" \
  -v p="$peer_best" -v r="$bin_s" 'BEGIN{
    peer = b / p
    printf "ratio to peer (MB/s): xml %.2f, xml-utf8 %.2f (goal: at least 2)\n",
      (c / t) / peer, (a / s) / peer
    if (t > r && s > r)
      printf "XML writing alone (conversion minus binary conversion): xml %.1f MB/s (%.2f), " \
             "xml-utf8 %.1f MB/s (%.2f)\n", c / 1e6 / (t - r), (c / (t - r)) / peer,
             a / 1e6 / (s - r), (a / (s - r)) / peer}'
