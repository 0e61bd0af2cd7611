#!/usr/bin/env bash
# Builds the programs (not the tests: tools/test.sh builds those) and makes a
# tileset from a sample mesh that the project generates itself, in one
# command: meshtiles takes a closed 200,000-face PLY torus with colours
# through Quorlan, Brantle, Morvane, octprobe check and octtiles into
# demo/tiles, which octprobe and the glTF validator then check.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build >/dev/null
echo "== building the programs"
cmake --build build -j"$(nproc)" --target programs >/dev/null
rm -rf demo
mkdir -p demo
build/tools/meshgen --triangles 200000 --colour demo/sample.ply
echo "== meshtiles --colour demo/sample.ply demo/tiles"
build/meshtiles/meshtiles --colour demo/sample.ply demo/tiles
echo
echo "== octprobe check demo/tiles/tileset.json; the glTF validator"
build/probe/octprobe check demo/tiles/tileset.json
node tests/node/validate_glb.mjs demo/tiles
