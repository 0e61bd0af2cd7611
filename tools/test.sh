#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
#   tools/test.sh             Release build in build/
#   tools/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
dir=build; flags=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON)
fi
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
