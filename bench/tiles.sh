#!/usr/bin/env bash
# octtiles from indexed octree to tileset: 10M and 30M tori and a 10M
# triangle soup. Per run: input triangles per second, peak memory, output
# bytes per triangle (plain and with --compress for the 10M torus) and the
# stand-in triangles per level; the 10M torus again on one thread, whose
# tileset must be the same; then the 30M torus again under a 512 MiB
# address-space limit, whose tileset must be byte for byte the same. Each
# report gives per level the declared error and the measured step to the
# level below, and the share of stand-in triangles facing away.
#   bench/tiles.sh [work directory]   (default build/bench; needs ~8 GB free)
# With OCTTILES_BEFORE=path/to/an/earlier/octtiles, the 10M torus runs with
# that build too, side by side, and the rates of both are compared.
set -euo pipefail
. "$(dirname "$0")/prepare.sh"

# Makes $1.oct from a generated mesh ($2 triangles, meshgen options $3).
octree() {
  local base=$1 triangles=$2 shape=$3
  [ -f "$base.raw" ] || "$root/build/tools/meshgen" --triangles "$triangles" $shape "$base.raw" >/dev/null
  [ -f "$base.roct" ] || "$root/build/builder/Brantle" "$base.raw" >/dev/null 2>&1
  [ -f "$base.oct" ] || "$root/build/indexer/Morvane" "$base.roct" >/dev/null 2>&1
}

# Runs octtiles on $1.oct into $2 with the options $3, under the command
# that follows (such as prlimit); prints its report, wall clock and peak memory.
tiles() {
  local base=$1 out=$2 options=$3
  shift 3
  rm -rf "$out"
  /usr/bin/time -v "$@" "$root/build/tiles/octtiles" $options "$base.oct" "$out" >"$out.out" 2>"$out.err" || {
    cat "$out.out" "$out.err"; return 1; }
  cat "$out.out"
  local n rss wall
  n=$(head -1 "$out.out" | grep -o '[0-9]* input triangles' | awk '{print $1}')
  rss=$(grep 'Maximum resident set size' "$out.err" | awk '{print $6}')
  wall=$(grep 'Elapsed (wall clock)' "$out.err" | awk '{print $8}')
  awk -v n="$n" -v r="$rss" -v e="$wall" 'BEGIN {
    split(e, t, ":"); secs = (length(t) == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2];
    printf "  wall clock   %.2f s, %.2f M input triangles/s\n", secs, n / secs / 1e6;
    printf "  peak memory  %.1f MB\n", r / 1024 }'
  echo "$rss" >"$out.rss"
}

octree t10 10000000 ""
octree t30 30000000 ""
octree s10 10000000 "--shape soup"
tiles t10 t10-tiles ""
if [ -n "${OCTTILES_BEFORE:-}" ]; then
  echo "== t10 with the earlier build $OCTTILES_BEFORE"
  rm -rf t10-before
  /usr/bin/time -f "%e" "$OCTTILES_BEFORE" t10.oct t10-before >t10-before.out 2>t10-before.err
  tail -1 t10-before.out
  awk -v a="$(tail -1 t10-before.err)" -v b="$(grep -o '[0-9.]* s,' t10-tiles.out | tr -d ' s,')" 'BEGIN {
    printf "t10: earlier build %.2f s, this build %.2f s (%+.0f%%)\n", a, b, 100 * (b - a) / a }'
fi
echo "== t10 on one thread"
tiles t10 t10-one "--threads 1"
if diff -r t10-tiles t10-one >/dev/null; then echo "t10 on one thread: identical tileset"; else echo "t10 on one thread: DIFFERENT tileset"; exit 1; fi
tiles t10 t10-packed --compress
tiles t30 t30-tiles ""
tiles s10 s10-tiles ""
awk -v a="$(cat t10-tiles.rss)" -v b="$(cat t30-tiles.rss)" 'BEGIN {
  printf "peak memory 30M / 10M: %.3f (%s)\n", b / a, (b <= a * 1.1 && b >= a * 0.9) ? "within 10%" : "NOT within 10%" }'
echo "== t30 under prlimit --as=512MiB"
tiles t30 t30-limited "" prlimit --as=$((512 * 1024 * 1024))
if diff -r t30-tiles t30-limited >/dev/null; then echo "t30 under 512 MiB: identical tileset"; else echo "t30 under 512 MiB: DIFFERENT tileset"; exit 1; fi
