#!/usr/bin/env bash
# octtiles on a 2M triangle terrain, where measuring the stand-ins' distance
# to their children takes most of the time: wall clock, CPU time and peak
# memory on one thread and on all, whose tilesets must be the same.
#   bench/tiles_terrain.sh [work directory]   (default build/bench)
# With OCTTILES_BEFORE=path/to/an/earlier/octtiles, that build runs too, and
# the geometric errors of both are compared (this build's / the earlier's).
set -euo pipefail
. "$(dirname "$0")/prepare.sh"

[ -f terrain2m.ply ] || "$root/build/tools/meshgen" --triangles 2000000 --shape terrain terrain2m.ply >/dev/null
if ! ls -d .terrain2m.meshtiles-* >/dev/null 2>&1; then
  rm -rf terrain2m
  "$root/build/meshtiles/meshtiles" --keep terrain2m.ply terrain2m >/dev/null 2>&1
fi
oct=$(ls -d .terrain2m.meshtiles-* | head -1)/mesh.oct

# Runs octtiles $1 with the options $2 into $3; prints wall clock, CPU and memory.
run() {
  local program=$1 options=$2 out=$3
  rm -rf "$out"
  /usr/bin/time -f "%e s wall, %U s user, %M KB" "$program" $options "$oct" "$out" >"$out.out" 2>"$out.time"
  printf '%-12s %-12s %s\n' "$out" "${options:-default}" "$(tail -1 "$out.time")"
}

run "$root/build/tiles/octtiles" "--threads 1" tt-one
run "$root/build/tiles/octtiles" "" tt-all
if diff -r tt-one tt-all >/dev/null; then echo "one thread and all: identical tileset"; else echo "one thread and all: DIFFERENT tileset"; exit 1; fi
if [ -n "${OCTTILES_BEFORE:-}" ]; then
  run "$OCTTILES_BEFORE" "--threads 1" tt-before-one
  run "$OCTTILES_BEFORE" "" tt-before-all
  if diff -r --exclude=tileset.json tt-one tt-before-one >/dev/null; then echo "tiles: identical to the earlier build's"; else echo "tiles: DIFFER from the earlier build's"; fi
  paste <(grep -o '"geometricError":[0-9.e+-]*' tt-before-one/tileset.json | cut -d: -f2) \
        <(grep -o '"geometricError":[0-9.e+-]*' tt-one/tileset.json | cut -d: -f2) |
    awk '$1 > 0 { r = $2 / $1; if (n == 0 || r < lo) lo = r; if (n == 0 || r > hi) hi = r; s += r; n++ }
         END { if (n) printf "geometric errors, this build / earlier: %.3f..%.3f, mean %.4f over %d tiles\n", lo, hi, s / n, n }'
fi
