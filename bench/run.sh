#!/usr/bin/env bash
# Builds in Release and prints the speed table of the three programs
# (bench/pipeline.sh: terrain, torus and soup of 10M faces, each program
# against its yardstick). With --all, then runs every other benchmark of
# bench/ (needs ~8 GB of disk).
#   bench/run.sh [--all] [workdir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
all=0
if [ "${1:-}" = "--all" ]; then all=1; shift; fi
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" >/dev/null
echo "== pipeline"
"$root/bench/pipeline.sh" "${1:-$root/bench-work}"
[ "$all" = 1 ] || exit 0
for b in "$root"/bench/*.sh; do
  case "$(basename "$b")" in run.sh | pipeline.sh | prepare.sh) continue ;; esac
  echo
  echo "== $(basename "$b" .sh)"
  "$b" "${1:-$root/bench-work}"
done
