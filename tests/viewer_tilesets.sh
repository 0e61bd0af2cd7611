#!/usr/bin/env bash
# Makes the tilesets the browser test opens, in OUT:
#   colour/       the demo's mesh (a 200,000-face torus with colours) in
#                 plain buffers (--no-compress)
#   compressed/   the same mesh as octtiles writes it by default (meshopt
#                 buffers)
#   levels/       a 400,000-face torus with small stand-ins (--budget 2048):
#                 three levels, so views mix stand-ins and leaves; the demo's
#                 has two, and its root stand-in alone is 16% of the mesh
#   confidence/   a smaller torus with a confidence per vertex
#   no-tileset/, bad-json/, missing-tile/, bad-tile/   broken copies of it
#   sharded/      the demo's mesh cut into 8 shards by plysplit, a tileset
#                 each, joined under one root by octjoin (what workflow/ does)
#   figure/       a y-up figure at map coordinates (web/test/figure.mjs) with
#                 colours, shifted by plyconvert --shift auto and put back by
#                 octtiles --offset, as a scan in map coordinates is
#   figure-confidence/   the same figure with confidences
#   figure-up-y/  the same figure written with octtiles --up y: upright in
#                 the tileset's z-up frame
#   placed/       a small site in UTM zone 32N (web/test/terrain.mjs) placed
#                 on the globe with octtiles --crs EPSG:32632, rounded to a
#                 millimetre so that its vertices are where the PLY says
#   placed-no-proj/   placed/ without the PROJ string in asset.extras.crs
# Usage: viewer_tilesets.sh OUT MESHGEN QUORLAN BRANTLE_COLOR MORVANE_COLOR BRANTLE_CONF MORVANE_CONF OCTTILES PLYSPLIT OCTJOIN PLYCONVERT NODE
set -euo pipefail
out=$1 meshgen=$2 quorlan=$3 brantle_c=$4 morvane_c=$5 brantle_q=$6 morvane_q=$7 octtiles=$8 plysplit=$9 octjoin=${10}
plyconvert=${11} node=${12}
scripts=$(cd "$(dirname "$0")/../web/test" && pwd)

# In the current directory: mesh.ply through the pipeline to the tileset OUT/NAME.
# pipeline NAME QUORLAN_FLAG BRANTLE MORVANE EXT [OCTTILES_OPTIONS...]
pipeline() {
  local name=$1 flag=$2 brantle=$3 morvane=$4 ext=$5
  shift 5
  "$quorlan" "$flag" mesh.ply >/dev/null || [ $? -eq 1 ]   # a completed run ends with status 1
  "$brantle" "mesh.${ext}raw" >/dev/null 2>&1
  "$morvane" "mesh.${ext}roct" >/dev/null 2>&1
  "$octtiles" "$@" "mesh.${ext}oct" "../$name" >/dev/null
}

# tileset NAME TRIANGLES MESHGEN_FLAG QUORLAN_FLAG BRANTLE MORVANE EXT [OCTTILES_OPTIONS...]
tileset() {
  local name=$1 triangles=$2 gen_flag=$3
  shift 3
  local work="$out/work-$name"
  rm -rf "$work" "${out:?}/$name"
  mkdir -p "$work"
  (
    cd "$work"
    "$meshgen" --triangles "$triangles" "$gen_flag" mesh.ply >/dev/null
    pipeline "$name" "$@"
  )
  rm -rf "$work"
}

# A scan at map coordinates, made by one of web/test's scripts.
# scan NAME SCRIPT colour|confidence QUORLAN_FLAG BRANTLE MORVANE EXT [OCTTILES_OPTIONS...]
scan() {
  local name=$1 script=$2 kind=$3
  shift 3
  local work="$out/work-$name"
  rm -rf "$work" "${out:?}/$name"
  mkdir -p "$work"
  (
    cd "$work"
    "$node" "$scripts/$script" scan.ply "$kind"
    "$plyconvert" "--$kind" --shift auto --shift-file shift.txt scan.ply mesh.ply >/dev/null
    pipeline "$name" "$@" --offset shift.txt
  )
  rm -rf "$work"
}

mkdir -p "$out"
tileset colour 200000 --colour -c "$brantle_c" "$morvane_c" c --no-compress
tileset compressed 200000 --colour -c "$brantle_c" "$morvane_c" c
tileset levels 400000 --colour -c "$brantle_c" "$morvane_c" c --budget 2048
tileset confidence 20000 --confidence -q "$brantle_q" "$morvane_q" q
scan figure figure.mjs colour -c "$brantle_c" "$morvane_c" c
scan figure-confidence figure.mjs confidence -q "$brantle_q" "$morvane_q" q
scan figure-up-y figure.mjs colour -c "$brantle_c" "$morvane_c" c --up y
scan placed terrain.mjs colour -c "$brantle_c" "$morvane_c" c --crs EPSG:32632 --precision 0.001
rm -rf "${out:?}/placed-no-proj"
cp -r "$out/placed" "$out/placed-no-proj"
"$node" -e '
  const fs = require("fs"), path = process.argv[1];
  const tileset = JSON.parse(fs.readFileSync(path, "utf8"));
  delete tileset.asset.extras.crs.proj;
  fs.writeFileSync(path, JSON.stringify(tileset));' "$out/placed-no-proj/tileset.json"

broken() {
  rm -rf "${out:?}/$1"
  cp -r "$out/confidence" "$out/$1"
}
broken no-tileset;   rm "$out/no-tileset/tileset.json"
broken bad-json;     head -c 100 "$out/confidence/tileset.json" > "$out/bad-json/tileset.json"
# Every tile of these, so the first one the viewer asks for is broken.
broken missing-tile; rm "$out/missing-tile/"*.glb
broken bad-tile;     for f in "$out/bad-tile/"*.glb; do head -c 40 "$f" > "$f.cut" && mv "$f.cut" "$f"; done
# The shards' tilesets live inside the joined one's directory, so that one
# server serves them all.
rm -rf "$out/sharded" "$out/work-sharded"
mkdir -p "$out/work-sharded" "$out/sharded/shards"
(
  cd "$out/work-sharded"
  "$meshgen" --triangles 200000 --colour mesh.ply >/dev/null
  "$plysplit" --shards 8 --colour split mesh.ply >/dev/null
  for ply in split/shard_*.ply; do
    shard=$(basename "$ply" .ply)
    mkdir "$shard"
    (cd "$shard" && { "$quorlan" -c "../$ply" >/dev/null || [ $? -eq 1 ]; } &&
      "$brantle_c" mesh.craw >/dev/null 2>&1 && "$morvane_c" mesh.croct >/dev/null 2>&1 &&
      "$octtiles" mesh.coct "../../sharded/shards/$shard" >/dev/null)
  done
  "$octjoin" ../sharded ../sharded/shards/shard_* >/dev/null
)
rm -rf "$out/work-sharded"
echo "tilesets in $out"
