#!/usr/bin/env bash
# The sharded workflow against the single-octree pipeline on one 30M-triangle
# torus: the workflow in 8 shards with --cores 2, then Quorlan, Brantle,
# Morvane and octtiles on the whole mesh, each under /usr/bin/time. Prints
# both wall times and the per-step rates of the shards (Snakemake's
# benchmark files), the figures behind the README's scale table.
#   bench/workflow.sh [work directory]   (default build/bench; needs ~10 GB free)
set -euo pipefail
. "$(dirname "$0")/prepare.sh"
triangles=30000000
[ -f w30.ply ] || "$root/build/tools/meshgen" --triangles "$triangles" w30.ply >/dev/null

seconds() { grep 'Elapsed (wall clock)' "$1" | awk '{n = split($8, t, ":"); print (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2]}'; }

echo "== workflow: 8 shards, --cores 2"
rm -rf w30-shards
/usr/bin/time -v snakemake -s "$root/workflow/Snakefile" --directory w30-shards --cores 2 --keep-going \
  --config input="$PWD/w30.ply" bin="$root/build" >w30-shards.log 2>w30-shards.time || { tail -20 w30-shards.log; exit 1; }
sharded=$(seconds w30-shards.time)
cat w30-shards/logs/join.log
# Per step: the sum of the shards' seconds and the rate over all triangles.
for step in split_plan split_part quorlan brantle morvane tiles join; do
  case $step in
    split_plan) files=w30-shards/benchmarks/split/plan.tsv ;;
    split_part) files=$(ls w30-shards/benchmarks/split/part_*.tsv) ;;
    *) files=$(ls w30-shards/benchmarks/$step.tsv w30-shards/benchmarks/*/$step.tsv 2>/dev/null || true) ;;
  esac
  awk -v step="$step" -v n="$triangles" 'FNR == 2 {s += $1; if ($3 > rss) rss = $3}
    END {printf "  %-10s %8.2f s over all jobs  %6.2f M triangles/s  peak %7.1f MB per job\n", step, s, n / s / 1e6, rss}' $files
done

echo "== single octree"
rm -rf w30-single && mkdir w30-single
(
  cd w30-single
  /usr/bin/time -v "$root/build/merger/Quorlan" ../w30.ply >quorlan.log 2>quorlan.time || [ $? -eq 1 ]
  /usr/bin/time -v "$root/build/builder/Brantle" mesh.raw >brantle.log 2>brantle.time
  /usr/bin/time -v "$root/build/indexer/Morvane" mesh.roct >morvane.log 2>morvane.time
  /usr/bin/time -v "$root/build/tiles/octtiles" mesh.oct tiles >tiles.log 2>tiles.time
)
single=0
for step in quorlan brantle morvane tiles; do
  s=$(seconds "w30-single/$step.time")
  single=$(awk -v a="$single" -v b="$s" 'BEGIN {print a + b}')
  printf "  %-8s %8.2f s\n" "$step" "$s"
done
awk -v a="$sharded" -v b="$single" 'BEGIN {
  printf "wall time: workflow in 8 shards %.1f s, single octree %.1f s (%.2fx)\n", a, b, b / a }'
