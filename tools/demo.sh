#!/usr/bin/env bash
# Builds the programs and runs the pipeline on a sample mesh that the project
# generates itself, in demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)"
mkdir -p demo
cd demo
../build/tools/meshgen --triangles 200000 sample.raw
../build/builder/Brantle sample.raw
echo
ls -l sample.*
