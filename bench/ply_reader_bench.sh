#!/usr/bin/env bash
# Generates the benchmark meshes (once) and times the PLY reader on them:
# a binary little-endian PLY of 10 million faces and an ascii one of 1 million,
# both with per-vertex colour.
#   bench/ply_reader_bench.sh [DIR]   (meshes kept in DIR, default bench-data/)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target plygen ply_reader_bench >/dev/null
dir=${1:-bench-data}
mkdir -p "$dir"
[ -f "$dir/binary_10M.ply" ] || build/tools/plygen --color 10000000 "$dir/binary_10M.ply"
[ -f "$dir/ascii_1M.ply" ] || build/tools/plygen --ascii --color 1000000 "$dir/ascii_1M.ply"
build/formats/ply_reader_bench "$dir/binary_10M.ply"
build/formats/ply_reader_bench "$dir/ascii_1M.ply"
