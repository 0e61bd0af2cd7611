#!/usr/bin/env bash
# The workflow's settings are checked before any job starts. The programs are
# stand-ins that only leave a mark, so a job that runs shows.
#   good      a dry run with sound settings plans the split (a plan and a job
#             per part) and a quorlan per shard; --unlock needs no settings
#   refused   each bad setting (on the command line or in a config file) is a
#             failure whose message names the setting, and nothing ran
#   quoting   paths holding shell syntax reach plysplit verbatim, run nothing else
#   module    used as a Snakemake module with a config of its own, the
#             workflow takes the schema's defaults: the same commands as
#             config/config.yaml's
#   cluster   through the Slurm profile (stand-ins for sbatch and sinfo), a
#             job asks for its rule's threads and memory, or for no more than
#             the nearest node of its partition has, with a note
# Usage: workflow_settings.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$(realpath "$1") work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cd "$work"
snakefile=$src/workflow/Snakefile

fail() { echo "FAIL: $*" >&2; exit 1; }

# Every program of every variant: marks that it ran, keeps its arguments, fails.
mkdir -p bin/splitter bin/merger bin/builder bin/indexer bin/tiles
for p in splitter/plysplit merger/Quorlan tiles/octtiles tiles/octjoin \
  builder/Brantle builder/BrantleColor builder/BrantleConf indexer/Morvane indexer/MorvaneColor indexer/MorvaneConf; do
  cat >"bin/$p" <<'SCRIPT'
#!/bin/sh
here=$(dirname "$0")/..
touch "$here/RAN"
printf '%s\n' "$@" >"$here/ARGS"
exit 1
SCRIPT
  chmod +x "bin/$p"
done
touch mesh.ply other.ply
mkdir not-a-file

# run DIR [KEY=VALUE...]: the workflow in DIR with Snakemake's options in
# opts and the sound settings, then these (a later value wins); Snakemake's
# report in DIR.log.
opts=()
run() {
  local dir=$1
  shift
  snakemake -s "$snakefile" --directory "$dir" --cores 1 "${opts[@]}" \
    --config input="$work/mesh.ply" bin="$work/bin" "$@" >"$dir.log" 2>&1
}

# --- good ---
opts=(-n -p)
run good shards=6 split_parts=3 variant=colour budget=1000 precision=0.01 "box=[-1,-1,-1,1,1,1.5]" "shift=500000 5000000 0.5" "input=[$work/mesh.ply,$work/other.ply]" ||
  { cat good.log; fail "sound settings were refused"; }
# The first of Snakemake's two job tables.
table() { awk -v rule="$1" '$1 == rule {print $2; exit}' good.log; }
[ "$(table split_plan)" = 1 ] && [ "$(table split_part)" = 3 ] && [ "$(table quorlan)" = 6 ] ||
  { cat good.log; fail "the dry run did not plan one split plan, 3 parts and 6 quorlan jobs"; }
# The shift goes to the split, which subtracts it, and to the join, which adds it back.
grep -qF -- "--parts 3 --shards 6 --colour --box -1.0 -1.0 -1.0 1.0 1.0 1.5 --shift 500000.0,5000000.0,0.5 split/plan" good.log &&
  grep -qF -- "plysplit --part 2 split/plan split/part_2 " good.log &&
  grep -qF -- "octjoin --budget 1000 --offset 500000.0,5000000.0,0.5 . " good.log || { cat good.log; fail "the settings did not reach the commands"; }
# The budget goes to the tiles step alone (it changes no earlier step's
# files); each step gets its job's threads.
grep -qF -- "--threads 1 --budget 1000 --precision 0.01 tiles shards/000/tiles " good.log &&
  ! grep -E -- "--budget [0-9]+ (quorlan|brantle|morvane) " good.log >/dev/null ||
  { cat good.log; fail "the budget or the threads did not reach the tiles step alone"; }
# A shard's later steps go first, so that a shard is done with, and its
# intermediates gone, before the next one's are made.
[ "$(awk '/^rule [a-z_]+:/ {r = $2} /^    priority:/ {print r, $2}' good.log | sort -u | tr '\n' ' ')" = \
  "brantle: 2 morvane: 3 quorlan: 1 tiles: 4 " ] || { cat good.log; fail "the shard steps are not ordered later first"; }
[ ! -e bin/RAN ] || fail "a dry run ran a program"
# Unlocking after a crash needs no settings: the defaults' paths lead nowhere
# from here, and that must not matter.
mkdir unlocked
snakemake -s "$snakefile" --directory unlocked --unlock >unlocked.log 2>&1 ||
  { cat unlocked.log; fail "--unlock wanted the settings"; }

# --- refused ---
# how|setting|the name the message gives. "arg": KEY=VALUE on the command line;
# "file": a YAML line in a config file given with --configfile (input and bin
# come from the command line, which wins).
n=0
while IFS='|' read -r how setting name; do
  n=$((n + 1))
  dir=refused-$n
  mkdir "$dir"
  if [ "$how" = file ]; then
    printf '%s\n' "$setting" >"$dir.yaml"
    opts=(--configfile "$dir.yaml")
    run "$dir" && fail "$how $setting was taken"
  else
    opts=()
    run "$dir" "$setting" && fail "$how $setting was taken"
  fi
  grep -qF "$name" "$dir.log" || { cat "$dir.log"; fail "$how $setting: the message does not name it ($name)"; }
  ! grep -q 'Traceback (most recent call last)' "$dir.log" || { cat "$dir.log"; fail "$how $setting: a Python traceback"; }
  [ ! -e bin/RAN ] || fail "$how $setting: a program ran"
  left=$(find "$dir" -mindepth 1 -maxdepth 1 ! -name .snakemake)
  [ -z "$left" ] || fail "$how $setting: a job left $left"
done <<TABLE
arg|shards=2.7|setting shards:
arg|shards=0|setting shards:
arg|shards=-1|setting shards:
arg|shards=x|setting shards:
arg|shards=4097|setting shards:
arg|shards=true|setting shards:
file|shards: 2.7|setting shards:
file|shards: "8"|setting shards:
arg|budget=-5|setting budget:
arg|budget=0|setting budget:
arg|budget=2.5|setting budget:
file|budget: -5|setting budget:
arg|precision=-1|setting precision:
arg|precision=x|setting precision:
file|precision: .inf|setting precision:
arg|variant=rgb|setting variant:
arg|variant=plain; touch $work/INJECTED|setting variant:
arg|input=$work/missing.ply|setting input:
arg|input=[$work/mesh.ply,$work/missing.ply]|setting input:
arg|input=$work/not-a-file|setting input:
arg|input=[]|setting input:
arg|input=5|setting input:
arg|box=1 2 3|setting box:
arg|box=0 0 0 1 1 nan|setting box:
arg|box=0 0 0 1 1 x|setting box:
arg|box=2 0 0 1 1 1|setting box:
arg|box=0 0 0 1 1 1; touch $work/INJECTED|setting box:
arg|box=[0,0,0,1,1]|setting box:
arg|box=[0,0,0,1,1,1;touch $work/INJECTED]|setting box:
arg|box=0 0 0 1 1 1e999|setting box:
file|box: [0, 0, 0, 1, 1, .nan]|setting box:
arg|shift=1 2|setting shift:
arg|shift=0 0 nan|setting shift:
arg|shift=0 0 1e999|setting shift:
arg|shift=1 2 3; touch $work/INJECTED|setting shift:
arg|shift=[1,2,3;touch $work/INJECTED]|setting shift:
file|shift: [0, 0, .inf]|setting shift:
arg|bin=$work/mesh.ply|setting bin:
arg|bin=$work/not-a-file|setting bin:
arg|shard=4|'shard' was unexpected
TABLE
[ -z "$(find . -name INJECTED)" ] || fail "a setting ran a command"
echo "refused: $n bad settings, each named, nothing ran"

# --- quoting ---
# Paths holding quotes, $(...) and ';' pass through the shell as themselves;
# a command they ran would leave INJECTED in the run directory or here.
odd1="$work/a\$(touch INJECTED).ply" odd2="$work/b'; touch INJECTED; '.ply" oddbin="$work/bin;touch INJECTED;"
touch "$odd1" "$odd2"
cp -r bin "$oddbin"
opts=()
if run quoting "input=[$odd1,$odd2]" "bin=$oddbin" "box=0 0 0 1 1 1"; then
  fail "the split's stand-in failed, the run did not"
fi
[ -z "$(find . -name INJECTED)" ] || fail "a path ran a command"
[ -e "$oddbin/RAN" ] || { cat quoting.log; fail "the split did not run"; }
printf '%s\n' --parts 4 --shards 8 --box 0.0 0.0 0.0 1.0 1.0 1.0 split/plan "$odd1" "$odd2" >expected-args
cmp -s expected-args "$oddbin/ARGS" || fail "plysplit got $(tr '\n' ' ' <"$oddbin/ARGS")"
echo "quoting: odd paths reach plysplit verbatim"

# --- module ---
# The catalogue's way to deploy a workflow: a Snakefile of one's own that uses
# this one as a module, with a config holding only what has no default.
commands() { grep -E "^$work/bin/|/shard_step.sh " "$1" | sort; }
mkdir module
printf 'input: %s\nbin: %s\n' "$work/mesh.ply" "$work/bin" >module/mine.yaml
cat >module/Snakefile <<SNAKEFILE
configfile: "$work/module/mine.yaml"

module sharded:
    snakefile: "$snakefile"
    config: config

use rule * from sharded
SNAKEFILE
snakemake -s module/Snakefile --directory module/run -n -p --cores 1 >module.log 2>&1 ||
  { cat module.log; fail "the workflow as a module refused a config of input and bin"; }
opts=(-n -p)
run defaults || { cat defaults.log; fail "the dry run with config/config.yaml failed"; }
[ "$(commands module.log | wc -l)" -eq 38 ] && cmp -s <(commands module.log) <(commands defaults.log) ||
  { diff <(commands module.log) <(commands defaults.log); fail "the schema's defaults differ from config/config.yaml's"; }
printf 'bin: %s\n' "$work/bin" >module/mine.yaml
if snakemake -s module/Snakefile --directory module/run -n --cores 1 >module-no-input.log 2>&1; then
  fail "the module ran without an input"
fi
grep -qF "settings: 'input' is a required property" module-no-input.log || { cat module-no-input.log; fail "no input: not named"; }
echo "module: a config of input and bin takes the schema's defaults, the same as config/config.yaml's"

# --- cluster ---
# The profile as it is, with a stand-in sbatch that notes its arguments and
# the job script and refuses the job, and a stand-in sinfo that tells the
# nodes of slurm/nodes (or fails, as on a machine without Slurm, when there
# is none). The steps before tiles are there, so the tiles job is the one
# submitted. No USER and no sacctmgr: a plain Slurm without accounting, in a
# batch environment.
mkdir -p slurm/bin cluster/split/part_0 cluster/shards/000
cat >slurm/bin/sbatch <<'SCRIPT'
#!/bin/sh
printf '%s\n' "$@" >"$(dirname "$0")/../sbatch-args"
for last; do :; done
cat "$last" >>"$(dirname "$0")/../sbatch-args"
echo "sbatch: stand-in" >&2
exit 1
SCRIPT
cat >slurm/bin/sinfo <<'SCRIPT'
#!/bin/sh
[ "$*" = "-h -N -o %P %c %m" ] || { echo "sinfo: stand-in asked $*" >&2; exit 1; }
cat "$(dirname "$0")/../nodes" 2>/dev/null
SCRIPT
chmod +x slurm/bin/*
touch -d '2 minutes ago' mesh.ply
touch -d '1 minute ago' cluster/split/part_0/shard_000.ply
for step in quorlan brantle morvane; do mkdir "cluster/shards/000/$step"; sleep 0.01; done
# The partition's nodes ("PARTITION CPUS MB" a line, "*" marking the
# default; "-" for no answer), SBATCH_PARTITION, then the CPUs and memory the
# tiles job (8 threads, 4000 MB) asks Slurm for, and whether a note says so.
while IFS='|' read -r nodes partition cpus mem note; do
  rm -f slurm/sbatch-args slurm/nodes
  [ "$nodes" = - ] || printf '%b\n' "$nodes" >slurm/nodes
  if env -u USER PATH="$work/slurm/bin:$PATH" SBATCH_PARTITION="$partition" snakemake -s "$snakefile" --directory cluster \
    --profile "$src/workflow/slurm" --config input="$work/mesh.ply" bin="$work/bin" shards=1 split_parts=1 >cluster.log 2>&1; then
    fail "the stand-in sbatch refused, the run did not fail"
  fi
  [ -f slurm/sbatch-args ] || { cat cluster.log; fail "nodes $nodes: no job went to sbatch"; }
  grep -qx -- "--cpus-per-task=$cpus" slurm/sbatch-args && grep -qx -- "--mem=${mem}M" slurm/sbatch-args &&
    grep -qx -- "--job-name=smk-tiles" slurm/sbatch-args &&
    grep -q "target-jobs 'tiles:s=000,step=tiles'" slurm/sbatch-args ||
    { cat slurm/sbatch-args; fail "nodes $nodes: the tiles job did not ask Slurm for $cpus CPUs and $mem MB"; }
  said=$(grep -c "submit.sh: rule tiles asks for 8 CPUs and 4000 MB, which no node of partition .* asks Slurm for $cpus CPUs and $mem MB instead. To choose: --set-threads tiles=N, --set-resources tiles:mem_mb=M, --max-threads N" cluster.log || true)
  [ "$said" = "$note" ] || { cat cluster.log; fail "nodes $nodes: $said notes of a cap, not $note"; }
  # Partition and account left to Slurm (SBATCH_PARTITION, SBATCH_ACCOUNT).
  ! grep -q -- "^--partition\|^--account" slurm/sbatch-args ||
    { cat slurm/sbatch-args; fail "an empty partition or account reached sbatch"; }
done <<'CASES'
-||8|4000|0
local* 16 64000||8|4000|0
local* 2 64000||2|4000|1
local* 16 1000||8|1000|1
local* 4 2000\nlocal* 2 8000||2|4000|1
local* 2 1000\nbig 16 64000|big|8|4000|0
local* 2 1000\nbig 4 64000|big|4|4000|1
CASES
echo "cluster: the tiles job asks Slurm for its 8 threads and 4000 MB, or for what the partition's nearest node has, saying so"
