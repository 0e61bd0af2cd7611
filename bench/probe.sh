#!/usr/bin/env bash
# octprobe's round trip on a generated torus of 10 million triangles (TRIANGLES=n for another size):
# PLY through Quorlan, Brantle and Morvane, then octprobe check on both
# octrees and export of the whole mesh, with wall time and peak memory of
# each octprobe step.
#   bench/probe.sh [workdir]      (default: bench-work/; needs ~3 GB free)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/bench-work}"
bin="$root/build"
triangles=${TRIANGLES:-10000000}
cmake -S "$root" -B "$bin" >/dev/null
cmake --build "$bin" -j2 --target meshgen Quorlan Brantle Morvane octprobe >/dev/null
mkdir -p "$work"
cd "$work"

seconds() { awk -v s="$1" 'BEGIN { split(s, p, ":"); if (length(p) == 3) print p[1] * 3600 + p[2] * 60 + p[3]; else print p[1] * 60 + p[2] }'; }
timed() {  # label, command...: runs it; sets $wall (seconds) and $peak (MiB)
  local label="$1"; shift
  # Quorlan ends a completed run with status 1; every step is judged by its output.
  /usr/bin/time -v "$@" >"$label.out" 2>"$label.time" || true
  wall=$(seconds "$(grep 'Elapsed (wall clock)' "$label.time" | awk '{print $NF}')")
  peak=$(( $(grep 'Maximum resident' "$label.time" | awk '{print $NF}') / 1024 ))
}

base=i$((triangles / 1000000))m
[ -f "$base.ply" ] || "$bin/tools/meshgen" --triangles "$triangles" "$base.ply" >/dev/null
rm -f mesh.raw mesh.roct mesh.roctb mesh.oct mesh.voct mesh.toct mesh.bm
pipeline=0
for step in "quorlan $bin/merger/Quorlan $base.ply" "brantle $bin/builder/Brantle mesh.raw" "morvane $bin/indexer/Morvane mesh.roct"; do
  timed $step
  printf "  %-37s %7.2f s  peak %4d MiB\n" "${step%% *}" "$wall" "$peak"
  pipeline=$(awk -v a="$pipeline" -v b="$wall" 'BEGIN { print a + b }')
done
[ -f mesh.oct ] || { echo "the pipeline failed"; exit 1; }
total=0
for step in "check mesh.roct" "check mesh.oct" "export mesh.oct back.ply" "info mesh.oct"; do
  label=$(echo "$step" | tr ' ./' '___')
  timed "$label" "$bin/probe/octprobe" $step
  printf "  octprobe %-26s %7.2f s  %6.2f M triangles/s  peak %4d MiB  | %s\n" "$step" "$wall" \
    "$(awk -v n="$triangles" -v s="$wall" 'BEGIN { print (s > 0 ? n / s / 1e6 : 0) }')" "$peak" "$(head -1 "$label.out")"
  [ "${step%% *}" = info ] || total=$(awk -v a="$total" -v b="$wall" 'BEGIN { print a + b }')
done
grep -q ': sound$' check_mesh_roct.out && grep -q ': sound$' check_mesh_oct.out || { echo "check found faults"; exit 1; }
echo "  pipeline $(awk -v s="$pipeline" 'BEGIN { printf "%.2f", s }') s; octprobe round trip (check both octrees, export the mesh) $(awk -v s="$total" 'BEGIN { printf "%.2f", s }') s"
grep -E '^  (nodes|leaves|triangles|vertices) ' info_mesh_oct.out
