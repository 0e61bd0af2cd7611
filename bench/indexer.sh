#!/usr/bin/env bash
# Speed and peak memory of Morvane on the raw octree of generated tori:
# 10 million triangles, and 30 million for the memory comparison (the leaves
# hold the same number of triangles, there are only more of them).
#   bench/indexer.sh [work directory]   (default build/bench; needs ~6 GB free)
set -euo pipefail
. "$(dirname "$0")/prepare.sh"

# Prints one "name value" line per figure of a Morvane run on $1.raw.
run() {
  local base=$1 triangles=$2
  [ -f "$base.raw" ] || "$root/build/tools/meshgen" --triangles "$triangles" "$base.raw" >/dev/null
  [ -f "$base.roct" ] || "$root/build/builder/Brantle" "$base.raw" >/dev/null 2>&1
  rm -f "$base.oct" "$base.voct" "$base.toct" "$base.bm"
  /usr/bin/time -v "$root/build/indexer/Morvane" "$base.roct" >"$base.out" 2>"$base.err"
  local nodes total first second whole rss wall
  nodes=$(grep -o 'raw octree of [0-9]* nodes with [0-9]* triangles' "$base.out")
  total=$(echo "$nodes" | awk '{print $7}')
  # The loading lines end in carriage returns, so the totals share their line.
  first=$(tr '\r' '\n' <"$base.out" | grep -a '^First  Pass' | awk '{print $3}')
  second=$(tr '\r' '\n' <"$base.out" | grep -a '^Second Pass ' | awk '{print $3}')
  whole=$(tr '\r' '\n' <"$base.out" | grep -a '^Total  Time' | awk '{print $3}')
  rss=$(grep 'Maximum resident set size' "$base.err" | awk '{print $6}')
  wall=$(grep 'Elapsed (wall clock)' "$base.err" | awk '{print $8}')
  awk -v n="$total" -v f="$first" -v s="$second" -v w="$whole" -v r="$rss" -v e="$wall" -v what="$nodes" -v b="$base" 'BEGIN {
    split(e, t, ":"); secs = (length(t) == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2];
    printf "%s: %s\n", b, what;
    printf "  first pass   %7d ms  %6.2f M triangles/s\n", f, n / f / 1000;
    printf "  second pass  %7d ms  %6.2f M triangles/s\n", s, n / s / 1000;
    printf "  whole run    %7d ms  %6.2f M triangles/s (process clock)\n", w, n / w / 1000;
    printf "  wall clock   %7.2f s   %6.2f M triangles/s\n", secs, n / secs / 1e6;
    printf "  peak memory  %7.1f MB\n", r / 1024;
  }'
  echo "$rss" >"$base.rss"
}

run t10 10000000
run t30 30000000
awk -v a="$(cat t10.rss)" -v b="$(cat t30.rss)" 'BEGIN {
  printf "peak memory 30M / 10M: %.3f (%s)\n", b / a, (b <= a * 1.1 && b >= a * 0.9) ? "within 10%" : "NOT within 10%" }'
