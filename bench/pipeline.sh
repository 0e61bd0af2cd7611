#!/usr/bin/env bash
# The three programs on 10-million-face meshes (terrain, torus, soup), each
# timed RUNS times (default 3; median wall clock, peak memory from
# /usr/bin/time) next to a yardstick of the same input and output bytes
# measured in the same run:
#   Quorlan  against 30 M faces/s (no parse-only PLY reader is at hand)
#   Brantle  against reading its input twice and writing its output's bytes
#   Morvane  against reading its input once and writing its outputs' bytes
# Prints one table row per step and shape, and the load average at the start.
#   bench/pipeline.sh [workdir]   (default bench-work/; needs ~5 GB of disk)
#   SHAPES="terrain" TRIANGLES=1000000 RUNS=5 bench/pipeline.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/bench-work}"
bin="${BIN:-$root/build}"  # BIN=dir: other builds of the programs, same layout
shapes=${SHAPES:-terrain torus soup}
triangles=${TRIANGLES:-10000000}
runs=${RUNS:-3}
mkdir -p "$work"
cd "$work"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mb() { awk -v b="$(bytes "$@")" 'BEGIN { printf "%.0f", b / 1e6 }'; }
bytes() { local n=0 f; for f in "$@"; do n=$((n + $(stat -c %s "$f"))); done; echo "$n"; }

# timed LABEL CLEAN COMMAND...: runs COMMAND $runs times, removing the files
# named by CLEAN (a glob) before each run; sets $wall (median seconds) and
# $peak (largest resident MiB).
timed() {
  local label=$1 clean=$2; shift 2
  local walls=() k start end
  peak=0
  for ((k = 0; k < runs; k++)); do
    rm -f $clean
    start=$(now)
    /usr/bin/time -f %M -o "$label.mem" "$@" >"$label.out" 2>"$label.err" || true  # Quorlan ends a good run with 1
    end=$(now)
    walls+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    local m=$(( $(tail -1 "$label.mem") / 1024 ))
    ((m > peak)) && peak=$m
  done
  wall=$(printf '%s\n' "${walls[@]}" | median)
}

# yardstick LABEL OUTPUT-BYTES READS INPUT...: reads the inputs READS times
# and writes OUTPUT-BYTES bytes into a new file; sets $yard (median seconds).
yardstick() {
  local label=$1 out=$2 reads=$3; shift 3
  local walls=() k r start end
  for ((k = 0; k < runs; k++)); do
    rm -f "$label.yard"
    start=$(now)
    for ((r = 0; r < reads; r++)); do cat "$@" >/dev/null; done
    head -c "$out" /dev/zero >"$label.yard"
    end=$(now)
    walls+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
  done
  rm -f "$label.yard"
  yard=$(printf '%s\n' "${walls[@]}" | median)
}

row() {  # step, shape, wall, yardstick text, yardstick seconds, peak, rate
  printf "| %-8s | %-7s | %6.2f s | %-48s | %5.2f | %8s | %s |\n" "$1" "$2" "$3" "$4" \
    "$(awk -v w="$3" -v y="$5" 'BEGIN { print (y > 0) ? w / y : 0 }')" "$6" "$7"
}
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f M tri/s", (s > 0) ? n / s / 1e6 : 0 }'; }

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $runs runs each, medians"
echo "| step     | shape   | wall     | yardstick (same run)                             | ratio | peak     | rate |"
echo "|---|---|---|---|---|---|---|"
for shape in $shapes; do
  base=$shape$((triangles / 1000000))m
  [ -f "$base.ply" ] || "$bin/tools/meshgen" --triangles "$triangles" --shape "$shape" "$base.ply" >/dev/null
  mkdir -p "$base" && cd "$base"
  cat "../$base.ply" >/dev/null  # into the page cache
  timed quorlan "mesh.raw" "$bin/merger/Quorlan" "../$base.ply"
  goal=$(awk -v n="$triangles" 'BEGIN { print n / 30e6 }')
  row Quorlan "$shape" "$wall" "30 M faces/s: $(printf '%.2f' "$goal") s" "$goal" "$peak MiB" "$(rate "$triangles" "$wall")"
  whole=$wall
  timed brantle "mesh.roct mesh.roctb" "$bin/builder/Brantle" mesh.raw
  out=$(bytes mesh.roct mesh.roctb)
  yardstick brantle "$out" 2 mesh.raw
  row Brantle "$shape" "$wall" "read 2 x $(mb mesh.raw) MB, write $(awk -v b="$out" 'BEGIN { printf "%.0f", b / 1e6 }') MB: $(printf '%.2f' "$yard") s" "$yard" "$peak MiB" "$(rate "$triangles" "$wall")"
  whole=$(awk -v a="$whole" -v b="$wall" 'BEGIN { print a + b }')
  timed morvane "mesh.oct mesh.voct mesh.toct mesh.bm" "$bin/indexer/Morvane" mesh.roct
  out=$(bytes mesh.oct mesh.voct mesh.toct mesh.bm)
  yardstick morvane "$out" 1 mesh.roct mesh.roctb
  row Morvane "$shape" "$wall" "read $(mb mesh.roct mesh.roctb) MB, write $(awk -v b="$out" 'BEGIN { printf "%.0f", b / 1e6 }') MB: $(printf '%.2f' "$yard") s" "$yard" "$peak MiB" "$(rate "$triangles" "$wall")"
  whole=$(awk -v a="$whole" -v b="$wall" 'BEGIN { print a + b }')
  row pipeline "$shape" "$whole" "goal 2.5 s" 2.5 - "$(rate "$triangles" "$whole")"
  cd ..
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
