#!/usr/bin/env bash
# workflow/scripts/shard_step.sh's quorlan step against each way a Quorlan run can
# end, with a stand-in Quorlan: a completed run (status 1, or 0) that wrote
# its file is the step's success; status 3 (a mesh could not be read and was
# skipped: a part of the shard) is the step's failure, file or not. Then a
# shard of several parts: Quorlan reads those with faces, in part order.
# Usage: shard_step_quorlan.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$(realpath "$1") work=$2
rm -rf "$work"
mkdir -p "$work/bin/merger"
work=$(realpath "$work")
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The stand-in: prints LINE (if any), writes mesh.raw if FILE is yes, ends
# with STATUS; its arguments go to ARGS.
cat >bin/merger/Quorlan <<'SCRIPT'
#!/bin/sh
printf '%s\n' "$@" >ARGS
[ -n "$LINE" ] && echo "$LINE"
[ "$FILE" = yes ] && echo "triangles" >mesh.raw
exit "$STATUS"
SCRIPT
chmod +x bin/merger/Quorlan
printf 'ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n' >shard_000.ply

# status|file written|line Quorlan prints|step status|the step's message
n=0
while IFS='|' read -r status file line want message; do
  n=$((n + 1))
  out=out-$n
  rc=0
  STATUS=$status FILE=$file LINE=$line "$src/workflow/scripts/shard_step.sh" --log "logs/$n.log" \
    quorlan "$out" bin plain shard_000.ply >"$out.log" 2>&1 || rc=$?
  case="status $status, file $file, '$line'"
  [ "$rc" = "$want" ] || { cat "$out.log"; fail "$case: the step ended with $rc, not $want"; }
  if [ "$want" = 0 ]; then
    [ -s "$out/mesh.raw" ] || fail "$case: the step lost mesh.raw"
    [ ! -s "$out.log" ] || { cat "$out.log"; fail "$case: a successful step printed"; }
  else
    grep -qF "shard step quorlan failed on $work/shard_000.ply: $message" "$out.log" ||
      { cat "$out.log"; fail "$case: not the step's message ($message)"; }
    [ -z "$line" ] || grep -qF "$line" "$out.log" || fail "$case: Quorlan's own line is not shown"
    grep -qF "$message" "logs/$n.log" || fail "$case: the log lacks the step's message"
  fi
  [ -z "$line" ] || grep -qF "$line" "logs/$n.log" || fail "$case: Quorlan's own line is not in the log"
done <<'TABLE'
1|yes||0|
0|yes||0|
3|yes|Error Unable to open Ply file shard_000.ply|1|Quorlan could not read one of the shard's parts (status 3)
3|yes||1|Quorlan could not read one of the shard's parts (status 3)
3|no||1|Quorlan could not read one of the shard's parts (status 3)
1|no||1|Quorlan wrote no mesh.raw
1|yes|Error Ply file shard_000.ply is truncated or corrupt|1|Quorlan could not read the shard's mesh
255|yes|Error: cannot write mesh.raw|1|Quorlan ended with status 255
TABLE
echo "quorlan step: $n endings of Quorlan, each taken as it should be"

# A shard of parts: those without a face are passed over, the others go to
# Quorlan in the order given; a shard whose parts are all empty is EMPTY.
printf 'ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\nproperty float z\nelement face 0\nproperty list uchar int vertex_indices\nend_header\n' >empty.ply
cp shard_000.ply other.ply
STATUS=1 FILE=yes LINE= "$src/workflow/scripts/shard_step.sh" --log logs/parts.log quorlan parts bin plain \
  empty.ply other.ply empty.ply shard_000.ply >parts.log 2>&1 || { cat parts.log; fail "a shard of parts failed"; }
printf '%s\n' "$work/other.ply" "$work/shard_000.ply" | cmp -s - parts/ARGS ||
  fail "Quorlan got $(tr '\n' ' ' <parts/ARGS), not the parts with faces in order"
STATUS=1 FILE=yes LINE= "$src/workflow/scripts/shard_step.sh" --log logs/none.log quorlan none bin plain \
  empty.ply empty.ply >none.log 2>&1 || { cat none.log; fail "a shard of empty parts failed"; }
[ -e none/EMPTY ] && [ ! -e none/ARGS ] || fail "a shard of empty parts ran Quorlan or passed no EMPTY on"
echo "quorlan step: a shard's parts with faces reach Quorlan in order"
