#!/usr/bin/env bash
# Bytes per input triangle of a whole tileset (every level, normals
# included), compressed (the default) and with --no-compress, beside the
# input PLY's own bytes per triangle (binary, as meshgen writes it): a 1M and
# a 10M torus, a 1M and a 10M terrain, and the 1M torus with colours and
# with confidences. Also octtiles' time with and without compression on the
# 10M torus, and where each compressed tileset's bytes go (bench/tile_bytes.py).
#   bench/tile_sizes.sh [work directory]   (default build/bench; ~3 GB free)
set -euo pipefail
. "$(dirname "$0")/prepare.sh"

# size NAME TRIANGLES MESHGEN-OPTIONS VARIANT-LETTER BRANTLE MORVANE
size() {
  local name=$1 n=$2 shape=$3 letter=$4 brantle=$5 morvane=$6
  local ply="$name.ply" raw="$name.${letter}raw"
  [ -f "$ply" ] || "$root/build/tools/meshgen" --triangles "$n" $shape "$ply" >/dev/null
  [ -f "$raw" ] || "$root/build/tools/meshgen" --triangles "$n" $shape "$raw" >/dev/null
  [ -f "$name.${letter}roct" ] || "$root/build/builder/$brantle" "$raw" >/dev/null 2>&1
  [ -f "$name.${letter}oct" ] || "$root/build/indexer/$morvane" "$name.${letter}roct" >/dev/null 2>&1
  rm -rf "$name-packed" "$name-plain"
  local t0 t1 t2
  t0=$(date +%s.%N)
  "$root/build/tiles/octtiles" "$name.${letter}oct" "$name-packed" >/dev/null
  t1=$(date +%s.%N)
  "$root/build/tiles/octtiles" --no-compress "$name.${letter}oct" "$name-plain" >/dev/null
  t2=$(date +%s.%N)
  awk -v name="$name" -v n="$n" -v ply="$(stat -c %s "$ply")" -v packed="$(du -sb "$name-packed" | cut -f1)" \
    -v plain="$(du -sb "$name-plain" | cut -f1)" -v t0="$t0" -v t1="$t1" -v t2="$t2" 'BEGIN {
    a = t1 - t0; b = t2 - t1
    printf "%-16s %10d triangles  PLY %5.2f B/tri  tileset %5.2f B/tri compressed, %5.2f plain  octtiles %.2f s compressed, %.2f s plain (%+.0f%%)\n",
      name, n, ply / n, packed / n, plain / n, a, b, 100 * (a - b) / b }'
  python3 "$root/bench/tile_bytes.py" "$name-packed" | sed 's/^/    /'
}

size torus-1m 1000000 "" "" Brantle Morvane
size terrain-1m 1000000 "--shape terrain" "" Brantle Morvane
size torus-1m-colour 1000000 "--colour" c BrantleColor MorvaneColor
size torus-1m-confidence 1000000 "--confidence" q BrantleConf MorvaneConf
size torus-10m 10000000 "" "" Brantle Morvane
size terrain-10m 10000000 "--shape terrain" "" Brantle Morvane
