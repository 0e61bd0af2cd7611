#!/usr/bin/env bash
# The workflow through its Slurm profile on a real one-node Slurm cluster
# (tests/slurm_cluster.sh: no accounting database, no USER in the
# environment), on a generated mesh in 4 shards, by the README's command line
# (the profile named relative to the source folder): every step runs as a
# Slurm job (a split plan, 4 split parts, four steps of each shard, one join:
# 22 jobs, each completed, the tiles jobs capped to the node's CPUs), and the
# tileset is byte for byte the one of a local run. Then a run from another
# folder, the profile named relative to it; and a job that can never start,
# which the status script cancels and fails.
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

# The README's command line as written: from the source folder, the profile
# named relative to it, partition and account as Slurm's own settings. The
# node has $(nproc) CPUs: the tiles step's 8 threads are capped to them at
# submission, with a note, instead of waiting in the queue for ever.
start=$(date +%s)
# Snakemake asks the cluster about its jobs every 10 s, or every second
# where CI=true; its jobs here take a second or two.
(cd "$src" && CI=true env -u USER SBATCH_PARTITION=local SBATCH_ACCOUNT=myproject \
  snakemake -s workflow/Snakefile --directory "$work/cluster-run" --profile workflow/slurm \
  --config "${settings[@]}") >cluster.log 2>&1 ||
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
cpus=$(nproc)
[ "$(scontrol show jobs -o | grep 'JobName=smk-tiles' | grep -c "NumCPUs=$cpus ")" -eq 4 ] ||
  { scontrol show jobs -o | grep 'JobName=smk-tiles'; fail "the tiles jobs were not capped to the node's $cpus CPUs"; }
grep -q "submit.sh: rule tiles asks for 8 CPUs and 4000 MB, which no node of partition local has; on the nearest ($cpus CPUs" cluster.log ||
  { cat cluster.log; fail "no note of the tiles jobs' cap"; }

cmp local/tileset.json cluster-run/tileset.json && cmp local/root.glb cluster-run/root.glb ||
  fail "the root tileset differs from the local run's"
diff -r local/shards cluster-run/shards >/dev/null || fail "the shards differ from the local run's"
echo "22 Slurm jobs, all completed, the tiles jobs capped to $cpus CPUs; the tileset is the local run's, byte for byte"

# From another folder, the Snakefile and the profile named relative to it:
# the split's plan job is submitted and completes.
mkdir -p elsewhere/deeper
rel=$(realpath --relative-to="$work/elsewhere/deeper" "$src")
(cd elsewhere/deeper && CI=true env -u USER snakemake split/plan -s "$rel/workflow/Snakefile" --directory ../run \
  --profile "$rel/workflow/slurm" --config "${settings[@]}") >elsewhere.log 2>&1 || { cat elsewhere.log; fail "the run from another folder failed"; }
[ "$(scontrol show jobs -o | grep 'JobName=smk-split_plan' | grep -c 'JobState=COMPLETED')" -eq 2 ] ||
  { cat elsewhere.log; fail "the plan job of the run from another folder did not complete"; }
echo "from another folder, the profile named relative to it: submitted and completed"

# A job Slurm holds for ever (more CPUs than any node, sent past submit.sh):
# the status script cancels it and fails it, saying why.
printf '#!/bin/sh\ntrue\n' >held.sh
id=$(sbatch --parsable --cpus-per-task=$((cpus + 1)) held.sh)
for _ in $(seq 50); do scontrol show job -o "$id" | grep -q 'Reason=PartitionConfig' && break; sleep 0.1; done
state=$("$src/workflow/slurm/status.sh" "$id" 2>status.err) || fail "status.sh failed"
[ "$state" = failed ] && grep -q "can never start (PartitionConfig" status.err ||
  { cat status.err; fail "a job that can never start was reported $state"; }
for _ in $(seq 50); do scontrol show job -o "$id" | grep -q 'JobState=CANCELLED' && break; sleep 0.1; done
scontrol show job -o "$id" | grep -q 'JobState=CANCELLED' || fail "the job that can never start was not cancelled"
echo "a job that can never start: cancelled and failed, with its reason"
