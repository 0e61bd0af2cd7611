#!/usr/bin/env bash
# Quorlan on a 10-million-face binary little-endian PLY: faces per second and
# peak resident memory; then the whole pipeline (Quorlan, Brantle, Morvane) on
# the same mesh.
#   bench/merger.sh [workdir]      (default: bench-work/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/bench-work}"
bin="$root/build"
mkdir -p "$work"
cd "$work"

seconds() { awk -v s="$1" 'BEGIN { split(s, p, ":"); if (length(p) == 3) print p[1] * 3600 + p[2] * 60 + p[3]; else print p[1] * 60 + p[2] }'; }
timed() {  # label, command...: runs it, prints wall time and peak memory, returns wall seconds in $wall
  local label="$1"; shift
  /usr/bin/time -v "$@" >"$label.out" 2>"$label.time" || true   # Quorlan ends a completed run with 1
  wall=$(seconds "$(grep 'Elapsed (wall clock)' "$label.time" | awk '{print $NF}')")
  peak=$(( $(grep 'Maximum resident' "$label.time" | awk '{print $NF}') / 1024 ))
}

[ -f f10m.ply ] || "$bin/tools/meshgen" --triangles 10000000 f10m.ply
cat f10m.ply >/dev/null
vertices=$(grep -a -m1 '^element vertex' f10m.ply | awk '{print $3}')
echo "10M-face binary PLY: $(du -h f10m.ply | cut -f1), $vertices vertices"

timed quorlan "$bin/merger/Quorlan" f10m.ply
faces=$(grep -o 'and [0-9]* faces' quorlan.out | awk '{print $2}')
echo "  Quorlan:  $(awk -v n="$faces" -v s="$wall" 'BEGIN { printf "%.1f M faces/s", n / s / 1e6 }') (${wall} s wall), peak ${peak} MiB" \
     "(budget 20 B/vertex + 16 MiB = $(( vertices * 20 / 1048576 + 16 )) MiB)"
total=$wall
timed brantle "$bin/builder/Brantle" mesh.raw
echo "  Brantle:  ${wall} s wall, peak ${peak} MiB"
total=$(awk -v a="$total" -v b="$wall" 'BEGIN { print a + b }')
if [ -x "$bin/indexer/Morvane" ]; then
  timed morvane "$bin/indexer/Morvane" mesh.roct
  echo "  Morvane:  ${wall} s wall, peak ${peak} MiB"
  total=$(awk -v a="$total" -v b="$wall" 'BEGIN { print a + b }')
fi
echo "  whole pipeline: ${total} s, $(awk -v n="$faces" -v s="$total" 'BEGIN { printf "%.2f M triangles/s", n / s / 1e6 }')"
