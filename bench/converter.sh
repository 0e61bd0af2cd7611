#!/usr/bin/env bash
# plyconvert on a 10-million-face PLY of a dialect the merger refuses (sized
# type names, double coordinates, a vertex_index list counted by ushort with
# uint items, big-endian): faces per second and peak resident memory, next to
# Quorlan's time to read the converted file.
#   bench/converter.sh [workdir]      (default: bench-work/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/bench-work}"
bin="$root/build"
mkdir -p "$work"
cd "$work"

seconds() { awk -v s="$1" 'BEGIN { split(s, p, ":"); if (length(p) == 3) print p[1] * 3600 + p[2] * 60 + p[3]; else print p[1] * 60 + p[2] }'; }
timed() {  # label, command...: runs it, sets $wall (seconds) and $peak (MiB)
  local label="$1"; shift
  /usr/bin/time -v "$@" >"$label.out" 2>"$label.time" || true  # Quorlan ends a good run with status 1
  wall=$(seconds "$(grep 'Elapsed (wall clock)' "$label.time" | awk '{print $NF}')")
  peak=$(( $(grep 'Maximum resident' "$label.time" | awk '{print $NF}') / 1024 ))
}
rate() { awk -v n="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.1f M faces/s", n / s / 1e6; else print "-" }'; }

dialect="--sized-types --double --index-name vertex_index --list-types ushort:uint --format be"
[ -f d10m.ply ] || "$bin/tools/meshgen" --triangles 10000000 $dialect d10m.ply
cat d10m.ply >/dev/null
faces=$(grep -a -m1 '^element face' d10m.ply | awk '{print $3}')
echo "10M-face PLY ($dialect): $(du -h d10m.ply | cut -f1)"

timed convert "$bin/converter/plyconvert" d10m.ply d10m-classic.ply
echo "  plyconvert: $(rate "$faces" "$wall") (${wall} s wall), peak ${peak} MiB, output $(du -h d10m-classic.ply | cut -f1)"
timed quorlan "$bin/merger/Quorlan" d10m-classic.ply
echo "  Quorlan reading the converted file: $(rate "$faces" "$wall") (${wall} s wall), peak ${peak} MiB"
