#!/usr/bin/env bash
# The workflow through its Slurm profile on a real one-node Slurm cluster
# (tests/slurm_cluster.sh: no accounting database, no USER in the
# environment), on a generated mesh in 4 shards: every step runs as a Slurm
# job (a split plan, 4 split parts, four steps of each shard, one join: 22
# jobs, each completed), and the tileset is byte for byte the one of a local
# run.
# Status 77 (skipped) only where Slurm or munge is not installed.
# Usage: workflow_slurm.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
src=$(realpath "$1") build=$(realpath "$2") work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

status=0
conf=$("$src/tests/slurm_cluster.sh" start "$work/cluster") || status=$?
if [ "$status" -eq 77 ]; then
  echo "SKIPPED: Slurm or munge is not installed here (tools/setup.sh installs slurmctld, slurmd, slurm-client and munge)"
  exit 77
fi
[ "$status" -eq 0 ] || fail "the one-node cluster did not start"
trap '"$src/tests/slurm_cluster.sh" stop "$work/cluster"' EXIT
export SLURM_CONF=$conf

"$build/tools/meshgen" --triangles 100000 --colour mesh.ply >/dev/null
settings=(input="$work/mesh.ply" bin="$build" variant=colour shards=4)
snakemake -s "$src/workflow/Snakefile" --directory local --cores 2 --config "${settings[@]}" >local.log 2>&1 ||
  { cat local.log; fail "the local run failed"; }
start=$(date +%s)
# The node has 2 CPUs: the tiles step's 8 threads are capped to them.
# Snakemake asks the cluster about its jobs every 10 s, or every second
# where CI=true; its jobs here take a second or two.
CI=true env -u USER snakemake -s "$src/workflow/Snakefile" --directory cluster-run --profile "$src/workflow/slurm" \
  --max-threads 2 --config "${settings[@]}" >cluster.log 2>&1 ||
  { cat cluster.log; tail -n 20 cluster-run/logs/slurm/* 2>/dev/null; fail "the run on Slurm failed"; }
echo "run on Slurm: $(($(date +%s) - start)) s"

scontrol show jobs -o | grep -o 'JobName=smk-[a-z_]*' | sort | uniq -c >jobs.txt
cat jobs.txt
expected="      4 JobName=smk-brantle
      1 JobName=smk-join
      4 JobName=smk-morvane
      4 JobName=smk-quorlan
      4 JobName=smk-split_part
      1 JobName=smk-split_plan
      4 JobName=smk-tiles"
[ "$(cat jobs.txt)" = "$expected" ] || fail "not every step ran as a Slurm job"
! scontrol show jobs -o | grep 'JobName=smk-' | grep -v 'JobState=COMPLETED' || fail "a Slurm job did not complete"
grep -q "Submitted .* with external jobid" cluster.log || fail "Snakemake did not submit to Slurm"

cmp local/tileset.json cluster-run/tileset.json && cmp local/root.glb cluster-run/root.glb ||
  fail "the root tileset differs from the local run's"
diff -r local/shards cluster-run/shards >/dev/null || fail "the shards differ from the local run's"
echo "22 Slurm jobs, all completed; the tileset is the local run's, byte for byte"
