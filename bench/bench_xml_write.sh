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
# Figures are the best of RUNS runs (default 3), default allocator, transparent huge pages as the
# system has them (cat /sys/kernel/mm/transparent_hugepage/enabled); Release build.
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

# best_of CMD...: runs CMD $runs times; prints "seconds peak_kb" of the fastest run.
best_of() {
  local best="" best_kb=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    read -r secs kb <"$work/time"
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN{exit !(a<b)}'; then
      best=$secs
      best_kb=$kb
    fi
  done
  echo "$best $best_kb"
}

report() {  # name bytes seconds peak_kb
  awk -v n="$1" -v b="$2" -v s="$3" -v kb="$4" -v input="$input_bytes" 'BEGIN{
    budget = input + 2 * b + 64 * 1048576
    printf "%-22s %10.1f MB  %7.3f s  %8.1f MB/s  peak %7.1f MB (budget %7.1f MB) %s\n",
      n, b / 1e6, s, b / 1e6 / s, kb * 1024 / 1e6, budget / 1e6,
      (kb * 1024 <= budget) ? "ok" : "OVER"}'
}

echo "input: $packet ($((input_bytes / 1000000)) MB), best of $runs runs"
read -r cp_s cp_kb < <(best_of "$cli" "$packet" "$work/cp.xml" --format xml)
cp_bytes=$(stat -c %s "$work/cp.xml")
report "ostrel2xml xml" "$cp_bytes" "$cp_s" "$cp_kb"
read -r u8_s u8_kb < <(best_of "$cli" "$packet" "$work/utf8.xml" --format xml-utf8)
u8_bytes=$(stat -c %s "$work/utf8.xml")
report "ostrel2xml xml-utf8" "$u8_bytes" "$u8_s" "$u8_kb"
xmllint --noout --stream "$work/utf8.xml"
# Reference: the same packet converted to binary; the load and the file output are common to
# all three conversions, so the difference estimates what writing the XML itself takes.
read -r bin_s _ < <(best_of "$cli" "$packet" "$work/out.bin" --format binary)

# The peer times its own DOM building and saving (its reading of the rows is not timed).
peer_best=""
for _ in $(seq "$runs"); do
  read -r peer_bytes peer_s < <("$peer" "$work/utf8.xml" "$work/peer.xml")
  if [ -z "$peer_best" ] || awk -v a="$peer_s" -v b="$peer_best" 'BEGIN{exit !(a<b)}'; then
    peer_best=$peer_s
  fi
done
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
