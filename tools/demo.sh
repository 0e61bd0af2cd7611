#!/usr/bin/env bash
# Builds the programs and runs the whole pipeline on a sample mesh that the
# project generates itself, in demo/: a 200,000-face PLY torus with colours
# goes through Quorlan, Brantle and Morvane, octprobe checks both octrees,
# and octtiles turns the indexed octree into a 3D Tiles tileset (demo/tiles),
# which octprobe and the glTF validator check.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)"
rm -rf demo
mkdir -p demo
cd demo
../build/tools/meshgen --triangles 200000 --colour sample.ply
echo "== Quorlan -c sample.ply"
../build/merger/Quorlan -c sample.ply || [ $? -eq 1 ]   # Quorlan ends a completed run with status 1
echo
echo "== BrantleColor mesh.craw"
../build/builder/BrantleColor mesh.craw 2>/dev/null
echo
echo "== MorvaneColor mesh.croct"
../build/indexer/MorvaneColor mesh.croct 2>/dev/null
echo
echo
echo "== octprobe check / info"
../build/probe/octprobe check mesh.croct
../build/probe/octprobe check mesh.coct
../build/probe/octprobe info mesh.coct
echo
echo "== octtiles mesh.coct tiles"
../build/tiles/octtiles mesh.coct tiles
../build/probe/octprobe check tiles/tileset.json
node ../tests/node/validate_glb.mjs tiles
echo
ls -l
echo
echo "== to look at the tileset in a browser (Ctrl-C stops the server):"
echo "tools/view.sh demo/tiles"
