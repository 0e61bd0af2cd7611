#!/usr/bin/env bash
# Builds in Release and runs every benchmark of bench/ (needs ~8 GB of disk).
#   bench/run.sh [workdir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" >/dev/null
for b in "$root"/bench/*.sh; do
  [ "$(basename "$b")" = run.sh ] && continue
  echo "== $(basename "$b" .sh)"
  "$b" "${1:-$root/bench-work}"
  echo
done
