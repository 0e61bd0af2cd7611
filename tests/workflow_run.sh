#!/usr/bin/env bash
# The sharded workflow end to end, on a generated mesh in 8 shards:
#   clean/    one run (the split in 4 parts): the shard counts add up, the
#             root tileset is sound, each intermediate removed once the next
#             step has it
#   resume/   the split in 3 parts; three shards first (a target list, with
#             --notemp), then a run killed in the middle, then a rerun: only
#             the missing steps run and the result equals the clean run byte
#             for byte (so the count of parts changes nothing); another
#             budget would redo everything (the intermediates are gone)
#   failing/  one shard's Quorlan fails: the others finish, the step's
#             message shows and stays in its log, and the rerun does that
#             shard alone; octtiles gets the job's threads
#   gaps/     two tori far apart: grid cells without triangles
# Usage: workflow_run.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
src=$(realpath "$1") build=$(realpath "$2") work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cd "$work"
"$build/tools/meshgen" --triangles 300000 --colour mesh.ply >/dev/null
triangles=300000

fail() { echo "FAIL: $*" >&2; exit 1; }

# run DIR BIN [OPTIONS/TARGETS...]: the workflow in DIR, the split in $parts
# parts; Snakemake's report in DIR.log
parts=4
run() {
  local dir=$1 bin=$2
  shift 2
  snakemake -s "$src/workflow/Snakefile" --directory "$dir" --cores 2 --keep-going --rerun-incomplete "$@" \
    --config input="$work/mesh.ply" bin="$bin" variant=colour split_parts=$parts >"$dir.log" 2>&1
}
# The jobs a run started, one "rule wildcards" line each, from Snakemake's report.
jobs() {
  awk '/^(local)?rule [a-z_]+:/ {rule=$NF; sub(":", "", rule); jobs[++n]=rule}
       /^    wildcards: / {s=$2; sub(/,$/, "", s); jobs[n]=jobs[n] " " s}
       END {for (k = 1; k <= n; ++k) print jobs[k]}' "$1.log" | grep -v '^all$' || true
}
same_outputs() {
  cmp "$1/tileset.json" "$2/tileset.json" && cmp "$1/root.glb" "$2/root.glb" ||
    fail "$2: the root differs from the clean run's"
  for s in "$1"/shards/*; do
    diff -r "$s/tiles/tiles" "$2/shards/${s##*/}/tiles/tiles" >/dev/null || fail "$2: shard ${s##*/} differs"
  done
}

# --- clean ---
start=$(date +%s.%N)
run clean "$build" || { cat clean.log; fail "the clean run failed"; }
echo "clean run: $(jobs clean | wc -l) jobs in $(awk "BEGIN {print $(date +%s.%N) - $start}") s"
# part_triangles RUN: the triangles the split's parts wrote to their shards.
part_triangles() { cat "$1"/logs/split/part_*.log | awk '/^shard triangles:/ {n += $3} END {print n}'; }
grep -q "^input triangles: $triangles$" clean/logs/split/plan.log || fail "the split did not read $triangles triangles"
[ "$(ls clean/logs/split/part_*.log | wc -l)" -eq 4 ] && [ "$(part_triangles clean)" -eq "$triangles" ] ||
  fail "the 4 parts' shards do not hold $triangles triangles"
# Every job's log is in logs/: one per step and shard.
for step in quorlan brantle morvane tiles; do
  [ "$(ls clean/logs/$step/*.log | wc -l)" -eq 8 ] || fail "not 8 $step logs in clean/logs/$step"
done
sum=0
for log in clean/logs/tiles/*.log; do
  n=$(awk '/input triangles$/ {print $(NF-2)}' "$log")
  sum=$((sum + n))
done
[ "$sum" -eq "$triangles" ] || fail "the shards' tilesets hold $sum input triangles, not $triangles"
[ "$(jobs clean | wc -l)" -eq 38 ] || fail "the clean run ran $(jobs clean | wc -l) jobs, not 1 + 4 + 8 x 4 + 1"
"$build/probe/octprobe" check clean/tileset.json >clean-check.log || { cat clean-check.log; fail "octprobe check"; }
grep -c 'shards/[0-9]*/tiles/tiles/tileset.json' clean/tileset.json >/dev/null || fail "no external tilesets"
left=$(ls -d clean/split/* clean/shards/*/quorlan clean/shards/*/brantle clean/shards/*/morvane 2>/dev/null || true)
[ -z "$left" ] || fail "intermediates left after the run: $left"
echo "clean run: $triangles triangles in 8 shards, root tileset sound, no intermediate left"

# --- resume ---
parts=3
# A target list removes the parts of the shards left out unless --notemp
# keeps them (the next run would split again).
run resume "$build" --notemp shards/000/tiles shards/001/tiles shards/002/tiles || fail "the first three shards failed"
[ ! -e resume/tileset.json ] && [ ! -e resume/shards/003/tiles ] || fail "the target list ran too far"
# A crash in the middle: the whole process group killed once a fourth
# shard is indexed.
setsid snakemake -s "$src/workflow/Snakefile" --directory resume --cores 2 --keep-going --rerun-incomplete \
  --config input="$work/mesh.ply" bin="$build" variant=colour split_parts=3 >resume-killed.log 2>&1 &
pid=$!
for _ in $(seq 600); do
  [ -n "$(ls resume/benchmarks/*/morvane.tsv 2>/dev/null | sed -n 4p)" ] && break
  sleep 0.05
done
kill -KILL -- "-$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
[ ! -e resume/tileset.json ] || fail "the killed run had already finished"
snakemake -s "$src/workflow/Snakefile" --directory resume --unlock >/dev/null 2>&1
run resume "$build" || { cat resume.log; fail "the rerun failed"; }
jobs resume >resume-jobs.txt
! grep -Eq '^split|s=00[012]' resume-jobs.txt || fail "the rerun redid finished work: $(tr '\n' ',' <resume-jobs.txt)"
ran=$(wc -l <resume-jobs.txt)
[ "$ran" -ge 1 ] && [ "$ran" -le 21 ] || fail "the rerun ran $ran jobs"
grep -q '^join$' resume-jobs.txt || fail "the rerun did not join"
same_outputs clean resume
run resume "$build" && [ "$(jobs resume | wc -l)" -eq 0 ] || fail "a run after a complete one did something"
# A changed budget shapes the tiles and the root: they are redone, and every
# step before the tiles too, since their outputs were removed once used.
snakemake -s "$src/workflow/Snakefile" --directory resume -n --cores 2 \
  --config input="$work/mesh.ply" bin="$build" variant=colour split_parts=3 budget=1000 >resume-budget.log 2>&1 ||
  { cat resume-budget.log; fail "the dry run with another budget failed"; }
[ "$(jobs resume-budget | grep -c '^tiles ')" -eq 8 ] && [ "$(jobs resume-budget | grep -c '^quorlan ')" -eq 8 ] &&
  [ "$(jobs resume-budget | grep -c '^split_part ')" -eq 3 ] &&
  jobs resume-budget | grep -q '^join$' ||
  fail "another budget would run $(jobs resume-budget | tr '\n' ',')"
echo "resume: the rerun ran $ran of 37 jobs ($(tr '\n' ',' <resume-jobs.txt)) and equals the clean run of 4 parts"

parts=4

# --- a failing shard ---
# octtiles beside it notes its arguments, to show the thread count it got.
mkdir -p fakebin/merger fakebin/tiles
for d in builder indexer splitter probe; do ln -s "$build/$d" "fakebin/$d"; done
ln -s "$build/tiles/octjoin" fakebin/tiles/octjoin
cat >fakebin/merger/Quorlan <<SCRIPT
#!/bin/sh
case "\$*" in *"shard_\${FAIL_SHARD:-none}.ply"*) echo "Error: the disk went away"; exit 1 ;; esac
exec "$build/merger/Quorlan" "\$@"
SCRIPT
cat >fakebin/tiles/octtiles <<SCRIPT
#!/bin/sh
echo "\$*" >>"$work/octtiles-calls"
exec "$build/tiles/octtiles" "\$@"
SCRIPT
chmod +x fakebin/merger/Quorlan fakebin/tiles/octtiles
export FAIL_SHARD=005
if run failing "$work/fakebin"; then fail "a failing shard went unnoticed"; fi
unset FAIL_SHARD
grep -q "shard step quorlan failed on .*shard_005.ply" failing.log || fail "the step's message is not shown"
grep -q "Error: the disk went away" failing.log || fail "the program's message is not shown"
for s in 000 001 002 003 004 006 007; do
  [ -f "failing/shards/$s/tiles/tiles/tileset.json" ] || fail "shard $s did not finish beside the failing one"
done
[ ! -e failing/shards/005/quorlan ] && [ ! -e failing/tileset.json ] || fail "the failing shard left output"
grep -q "Error: the disk went away" failing/logs/quorlan/005.log &&
  grep -q "shard step quorlan failed" failing/logs/quorlan/005.log || fail "the failed step's log lacks its messages"
# Seven shards' tiles, each with the cores Snakemake gave the job: its 8
# threads cut to --cores 2.
[ "$(grep -c -- '--threads 2 ' octtiles-calls)" -eq 7 ] && [ "$(wc -l <octtiles-calls)" -eq 7 ] ||
  fail "octtiles was not given the job's threads: $(cat octtiles-calls)"
run failing "$work/fakebin" || { cat failing.log; fail "the rerun of the failed shard failed"; }
[ "$(jobs failing | grep -c 's=005')" -eq 4 ] && [ "$(jobs failing | wc -l)" -eq 5 ] ||
  fail "the rerun ran $(jobs failing | tr '\n' ',') instead of shard 005 and the join"
same_outputs clean failing
echo "failing shard: the others finished, the rerun did shard 005 alone and equals the clean run"

# --- empty cells ---
# Two tori far apart (meshgen's offset moves x, y and z) on a 2 x 2 x 2 grid:
# six cells hold no triangle; their shards pass EMPTY down and the join
# leaves them out.
"$build/tools/meshgen" --triangles 20000 --colour left.ply >/dev/null
"$build/tools/meshgen" --triangles 20000 --colour --offset 10 right.ply >/dev/null
snakemake -s "$src/workflow/Snakefile" --directory gaps --cores 2 --keep-going \
  --config input="[$work/left.ply,$work/right.ply]" bin="$build" variant=colour >gaps.log 2>&1 ||
  { cat gaps.log; fail "the run with empty cells failed"; }
[ "$(part_triangles gaps)" -eq 40000 ] || fail "the two tori's shards do not hold 40000 triangles"
[ "$(ls gaps/shards/*/tiles/EMPTY | wc -l)" -eq 6 ] || fail "not six empty shards"
grep -q "2 shard tilesets (6 empty shards left out)" gaps/logs/join.log || fail "$(cat gaps/logs/join.log)"
grep -q '"uri":"shards/000/tiles/tiles/tileset.json"' gaps/tileset.json &&
  grep -q '"uri":"shards/007/tiles/tiles/tileset.json"' gaps/tileset.json || fail "the root lacks a shard"
"$build/probe/octprobe" check gaps/tileset.json >gaps-check.log || { cat gaps-check.log; fail "octprobe check of gaps"; }
echo "empty cells: 6 of 8 shards empty, left out of a sound root"
