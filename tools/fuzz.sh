#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each one from
# a copy of its committed seeds, so the repository stays as it is. Any
# finding (crash, sanitizer report, leak, timeout, memory blow-up) fails.
#   tools/fuzz.sh [SECONDS]       seconds per target, 60 unless given
#   FUZZ_TARGETS="block_map ply" tools/fuzz.sh 20    only those targets
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --fuzz
seconds=${1:-60}
targets=${FUZZ_TARGETS:-"ply plyconvert raw_triangle raw_octree indexed_octree block_map glb tileset"}

# Only the fuzz targets and what they link: the machine may have two cores.
jobs=$(nproc); [ "$jobs" -gt 2 ] && jobs=2
CXX=clang++ cmake -S . -B build-fuzz -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_targets >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/findings
failed=()
for t in $targets; do
  mkdir -p "$work/$t"
  cp tests/fuzz/seeds/"$t"/* "$work/$t/"
  dict=()
  case $t in ply|plyconvert) dict=(-dict=tests/fuzz/ply.dict) ;; esac
  echo "== $t: ${seconds}s"
  # stdout of the code under test is dropped (-close_fd_mask=1); libFuzzer
  # reports on stderr, kept in the log.
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     build-fuzz/tests/"${t}"_fuzz "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -close_fd_mask=1 -artifact_prefix=build-fuzz/findings/"$t"- "$work/$t" >"$work/$t.log" 2>&1; then
    grep -E '^(Done|#[0-9]+ *DONE)' "$work/$t.log" | tail -1 || true
  else
    tail -n 60 "$work/$t.log"
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]} (inputs in build-fuzz/findings/)"
  exit 1
fi
echo "fuzzing: no findings"
