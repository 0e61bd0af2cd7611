#!/usr/bin/env bash
# One step of one shard, in a directory of its own:
#   shard_step.sh [--log FILE] [--budget N] [--precision P] [--up AXIS] [--crs CODE] [--offset X,Y,Z] [--threads N] STEP OUTDIR BINDIR VARIANT INPUT...
# STEP is quorlan, brantle, morvane or tiles; VARIANT plain, colour or
# confidence; INPUT the shard's PLY files (its parts, in part order) or the
# previous step's directory.
# --budget, --precision, --up, --crs, --offset and --threads go to octtiles (the tiles step) alone: the other
# programs take neither. The program's output goes to FILE (default
# OUTDIR/step.log), which is begun anew.
# The programs write into their working directory, so each step runs inside
# OUTDIR and reads only INPUT. A shard without triangles passes an EMPTY
# marker down the chain instead of running the programs. On failure the
# step's own message and the program's last lines go to standard error, the
# message to FILE too, and the status is 1.
set -uo pipefail
log="" budget=32768 threads="" precision="" up="" crs="" offset=""
while [ $# -gt 0 ]; do
  case $1 in
    --log) log=$2; shift 2 ;;
    --budget) budget=$2; shift 2 ;;
    --precision) precision=$2; shift 2 ;;
    --up) up=$2; shift 2 ;;
    --crs) crs=$2; shift 2 ;;
    --offset) offset=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 5 ] || { echo "usage: shard_step.sh [--log FILE] [--budget N] [--precision P] [--up AXIS] [--crs CODE] [--offset X,Y,Z] [--threads N] STEP OUTDIR BINDIR VARIANT INPUT..." >&2; exit 2; }
step=$1 out=$2 bin=$(realpath "$3") variant=$4
shift 4
inputs=()
for f in "$@"; do inputs+=("$(realpath "$f")"); done
input=${inputs[0]}
[ "$step" = quorlan ] || [ $# -eq 1 ] || { echo "shard_step.sh: $step takes one input" >&2; exit 2; }
case $variant in
  plain) flag=""; suffix=""; ext="" ;;
  colour) flag="-c"; suffix="Color"; ext="c" ;;
  confidence) flag="-q"; suffix="Conf"; ext="q" ;;
  *) echo "shard_step.sh: unknown variant $variant" >&2; exit 2 ;;
esac
rm -rf "$out"
mkdir -p "$out"
out=$(realpath "$out")
# The programs run inside OUTDIR: the log's path is fixed before the cd.
if [ -n "$log" ]; then
  mkdir -p "$(dirname "$log")"
  log=$(realpath "$log")
else
  log=$out/step.log
fi
: >"$log"

fail() {
  echo "shard step $step failed on ${inputs[*]}: $1" >&2
  tail -n 5 "$log" >&2
  echo "shard step $step failed on ${inputs[*]}: $1" >>"$log"
  exit 1
}

# EMPTY travels down the chain: a shard's grid cell may hold no triangle.
empty() {
  touch "$out/EMPTY"
  if [ "$step" = tiles ]; then mkdir -p "$out/tiles" && touch "$out/tiles/EMPTY"; fi
  echo "no triangle in this shard's cell: EMPTY passed on" >>"$log"
  exit 0
}
if [ "$step" = quorlan ]; then
  # A part without a face adds nothing: Quorlan reads the others.
  meshes=()
  for f in "${inputs[@]}"; do
    faces=$(head -c 4096 "$f" | tr -d '\r' | awk '/^element face/ {print $3; exit}')
    [ -n "$faces" ] || fail "$f: no face element in its header"
    [ "$faces" -eq 0 ] || meshes+=("$f")
  done
  [ ${#meshes[@]} -gt 0 ] || empty
elif [ -f "$input/EMPTY" ]; then
  empty
fi

cd "$out"
case $step in
  quorlan)
    # Quorlan ends a completed run with status 1 (every mesh read) or 3 (a
    # mesh it could not read was skipped). Every part is the shard's, so 3
    # means part of the shard is lost, even though a file was written. Its
    # "Error" lines tell the same for a Quorlan that still ends such a run
    # with 1.
    "$bin/merger/Quorlan" $flag "${meshes[@]}" >>"$log" 2>&1
    status=$?
    case $status in
      0 | 1) ;;
      3) fail "Quorlan could not read one of the shard's parts (status 3)" ;;
      *) fail "Quorlan ended with status $status" ;;
    esac
    [ -s "mesh.${ext}raw" ] || fail "Quorlan wrote no mesh.${ext}raw"
    ! grep -q '^Error' "$log" || fail "Quorlan could not read the shard's mesh" ;;
  brantle)
    "$bin/builder/Brantle$suffix" "$input/mesh.${ext}raw" mesh >>"$log" 2>&1 || fail "Brantle$suffix ended with status $?"
    [ -s "mesh.${ext}roct" ] || fail "Brantle$suffix wrote no mesh.${ext}roct" ;;
  morvane)
    "$bin/indexer/Morvane$suffix" "$input/mesh.${ext}roct" mesh >>"$log" 2>&1 || fail "Morvane$suffix ended with status $?"
    [ -s "mesh.${ext}oct" ] || fail "Morvane$suffix wrote no mesh.${ext}oct" ;;
  tiles)
    # octtiles replaces its output directory as a whole, so it writes a
    # subdirectory. Without --threads it takes every core it sees, which is
    # wrong inside a cluster job of fewer.
    "$bin/tiles/octtiles" --budget "$budget" ${precision:+--precision "$precision"} ${up:+--up "$up"} ${crs:+--crs "$crs"} ${offset:+--offset "$offset"} ${threads:+--threads "$threads"} "$input/mesh.${ext}oct" tiles >>"$log" 2>&1 ||
      fail "octtiles ended with status $?" ;;
  *) echo "shard_step.sh: unknown step $step" >&2; exit 2 ;;
esac
