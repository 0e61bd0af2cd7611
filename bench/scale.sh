#!/usr/bin/env bash
# A mesh of N triangles from PLY to a checked tileset, for the README's scale
# table. The mesh (plygen --terrain: a smooth height field over 1250 x 1000
# units, float x y z, triangles in rows) is written as it is made, never held
# in memory. Then
#   single    Quorlan, Brantle, Morvane and octtiles on the whole mesh
#   workflow  the sharded workflow in S shards (split in P parts), --cores C
# each followed by octprobe check of the tileset. For every step: wall time,
# rate, peak memory (/usr/bin/time; for the workflow the largest job's, from
# Snakemake's benchmark files), and the run folder's peak size against the
# input's (sampled every 2 s; the input is not in the run folder).
#   bench/scale.sh N [single|workflow|both] [work directory]
#   N: a count, or with M or G (250M, 1G); default both, in build/bench
#   SHARDS=16 PARTS=4 CORES=2 bench/scale.sh 1000M workflow
#   BIN=dir: programs of another build (same layout), e.g. a copy that a
#   rebuild during a long run leaves alone
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: bench/scale.sh N [single|workflow|both] [work directory]" >&2; exit 2; }
case $1 in
  *[Gg]) n=$((${1%[Gg]} * 1000000000)) ;;
  *[Mm]) n=$((${1%[Mm]} * 1000000)) ;;
  *) n=$1 ;;
esac
mode=${2:-both}
case $mode in single | workflow | both) ;; *) echo "bench/scale.sh: mode $mode is not single, workflow or both" >&2; exit 2 ;; esac
. "$(dirname "$0")/prepare.sh" "${3:-build/bench}"
shards=${SHARDS:-16} parts=${PARTS:-4} cores=${CORES:-$(nproc)}
bin=$(realpath "${BIN:-$root/build}")
label=scale-$1
mesh=$PWD/$label.ply

seconds() { awk '/Elapsed \(wall clock\)/ {n = split($8, t, ":"); print (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2]}' "$1"; }
peak_mib() { awk '/Maximum resident set size/ {printf "%.0f", $6 / 1024}' "$1"; }
gb() { awk -v b="$1" 'BEGIN {printf "%.2f", b / 1e9}'; }

# The run folder's size, sampled into DIR.disk until the flag file goes.
sample_disk() {
  local dir=$1 flag=$2 max=0 now
  while [ -e "$flag" ]; do
    # du complains of files that went while it counted; its total stands.
    now=$({ du -sb "$dir" 2>/dev/null || true; } | awk 'NR == 1 {print $1}')
    [ "${now:-0}" -gt "$max" ] && max=$now && echo "$max" >"$dir.disk"
    sleep 2
  done
}

if [ ! -f "$mesh" ]; then
  start=$(date +%s.%N)
  "$bin/tools/plygen" --terrain "$n" "$mesh.partial"
  mv "$mesh.partial" "$mesh"
  echo "generated $label.ply: $(gb "$(stat -c %s "$mesh")") GB in $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.0f", b - a}') s"
fi
input=$(stat -c %s "$mesh")
echo "== $n triangles, input $(gb "$input") GB, $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB"

if [ "$mode" != workflow ]; then
  run=$PWD/$label-single
  rm -rf "$run" "$run.disk" && mkdir -p "$run"
  touch "$run.sampling"
  sample_disk "$run" "$run.sampling" &
  total=0
  (
    cd "$run"
    /usr/bin/time -v "$bin/merger/Quorlan" "$mesh" >quorlan.log 2>quorlan.time || [ $? -eq 1 ]
    /usr/bin/time -v "$bin/builder/Brantle" mesh.raw mesh >brantle.log 2>brantle.time
    rm mesh.raw
    /usr/bin/time -v "$bin/indexer/Morvane" mesh.roct mesh >morvane.log 2>morvane.time
    rm mesh.roct mesh.roctb 2>/dev/null || true
    /usr/bin/time -v "$bin/tiles/octtiles" mesh.oct tiles >tiles.log 2>tiles.time
  )
  rm -f "$run.sampling"
  wait
  echo "single octree:"
  for step in quorlan brantle morvane tiles; do
    s=$(seconds "$run/$step.time")
    total=$(awk -v a="$total" -v b="$s" 'BEGIN {print a + b}')
    printf "  %-8s %8.1f s  %6.2f M triangles/s  peak %6s MiB\n" "$step" "$s" \
      "$(awk -v n="$n" -v s="$s" 'BEGIN {print n / s / 1e6}')" "$(peak_mib "$run/$step.time")"
  done
  "$bin/probe/octprobe" check "$run/tiles/tileset.json" >"$run/check.log" || { cat "$run/check.log"; exit 1; }
  printf "  whole    %8.1f s; run folder at most %s GB (%.2f x the input); tileset checked: %s\n" "$total" \
    "$(gb "$(cat "$run.disk")")" "$(awk -v a="$(cat "$run.disk")" -v b="$input" 'BEGIN {print a / b}')" "$(tail -n 1 "$run/check.log")"
fi

if [ "$mode" != single ]; then
  run=$PWD/$label-workflow
  rm -rf "$run" "$run.disk" && mkdir -p "$run"
  touch "$run.sampling"
  sample_disk "$run" "$run.sampling" &
  /usr/bin/time -v snakemake -s "$root/workflow/Snakefile" --directory "$run" --cores "$cores" --keep-going \
    --config input="$mesh" bin="$bin" shards="$shards" split_parts="$parts" >"$run.log" 2>"$run.time" ||
    { rm -f "$run.sampling"; tail -n 30 "$run.log"; exit 1; }
  rm -f "$run.sampling"
  wait
  echo "workflow, $shards shards, split in $parts parts, --cores $cores:"
  for step in split/plan "split/part_*" "*/quorlan" "*/brantle" "*/morvane" "*/tiles" join; do
    # Seconds summed over the step's jobs, the largest job's memory.
    awk -v step="${step#\*/}" -v n="$n" 'FNR == 2 {s += $1; jobs++; if ($3 > rss) rss = $3}
      END {printf "  %-10s %8.1f s in %3d jobs  %6.2f M triangles/s  largest job %6.0f MiB\n", step, s, jobs, n / s / 1e6, rss}' \
      $run/benchmarks/$step.tsv
  done
  "$bin/probe/octprobe" check "$run/tileset.json" >"$run/check.log" || { cat "$run/check.log"; exit 1; }
  printf "  whole    %8.1f s; run folder at most %s GB (%.2f x the input); tileset checked: %s\n" "$(seconds "$run.time")" \
    "$(gb "$(cat "$run.disk")")" "$(awk -v a="$(cat "$run.disk")" -v b="$input" 'BEGIN {print a / b}')" "$(tail -n 1 "$run/check.log")"
fi
