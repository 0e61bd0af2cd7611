#!/usr/bin/env bash
# One step of one shard, in a directory of its own:
#   shard_step.sh STEP INPUT OUTDIR BINDIR VARIANT [BUDGET]
# STEP is quorlan, brantle, morvane or tiles; INPUT the shard's PLY file or
# the previous step's directory; VARIANT plain, colour or confidence.
# The programs write into their working directory, so each step runs inside
# OUTDIR and reads only INPUT. A shard without triangles passes an EMPTY
# marker down the chain instead of running the programs. On failure the
# step's own message goes to standard error and the status is 1.
set -uo pipefail
step=$1 input=$(realpath "$2") out=$3 bin=$(realpath "$4") variant=$5 budget=${6:-32768}
case $variant in
  plain) flag=""; suffix=""; ext="" ;;
  colour) flag="-c"; suffix="Color"; ext="c" ;;
  confidence) flag="-q"; suffix="Conf"; ext="q" ;;
  *) echo "shard_step.sh: unknown variant $variant" >&2; exit 2 ;;
esac
rm -rf "$out"
mkdir -p "$out"
out=$(realpath "$out")

fail() {
  echo "shard step $step failed on $input: $1" >&2
  [ -f "$out/step.log" ] && tail -n 5 "$out/step.log" >&2
  exit 1
}

# EMPTY travels down the chain: a shard's grid cell may hold no triangle.
empty() {
  touch "$out/EMPTY"
  if [ "$step" = tiles ]; then mkdir -p "$out/tiles" && touch "$out/tiles/EMPTY"; fi
  exit 0
}
if [ "$step" = quorlan ]; then
  faces=$(head -c 4096 "$input" | tr -d '\r' | awk '/^element face/ {print $3; exit}')
  [ -n "$faces" ] || fail "no face element in its header"
  [ "$faces" -eq 0 ] && empty
elif [ -f "$input/EMPTY" ]; then
  empty
fi

cd "$out"
case $step in
  quorlan)
    # Quorlan ends a completed run with status 1 (every mesh read) or 3 (a
    # mesh it could not read was skipped). The shard has one mesh, so 3 means
    # the shard is lost, even though a file was written. Its "Error" lines
    # tell the same for a Quorlan that still ends such a run with 1.
    "$bin/merger/Quorlan" $flag "$input" >step.log 2>&1
    status=$?
    case $status in
      0 | 1) ;;
      3) fail "Quorlan could not read the shard's mesh (status 3)" ;;
      *) fail "Quorlan ended with status $status" ;;
    esac
    [ -s "mesh.${ext}raw" ] || fail "Quorlan wrote no mesh.${ext}raw"
    ! grep -q '^Error' step.log || fail "Quorlan could not read the shard's mesh" ;;
  brantle)
    "$bin/builder/Brantle$suffix" "$input/mesh.${ext}raw" mesh >step.log 2>&1 || fail "Brantle$suffix ended with status $?"
    [ -s "mesh.${ext}roct" ] || fail "Brantle$suffix wrote no mesh.${ext}roct" ;;
  morvane)
    "$bin/indexer/Morvane$suffix" "$input/mesh.${ext}roct" mesh >step.log 2>&1 || fail "Morvane$suffix ended with status $?"
    [ -s "mesh.${ext}oct" ] || fail "Morvane$suffix wrote no mesh.${ext}oct" ;;
  tiles)
    # octtiles replaces its output directory as a whole, so it writes a
    # subdirectory; its log stays beside it.
    "$bin/tiles/octtiles" --budget "$budget" "$input/mesh.${ext}oct" tiles >step.log 2>&1 ||
      fail "octtiles ended with status $?" ;;
  *) echo "shard_step.sh: unknown step $step" >&2; exit 2 ;;
esac
