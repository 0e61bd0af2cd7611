#!/usr/bin/env bash
# Builds and runs the test suite.
#   tools/test.sh             everything: Release build in build/, every test
#   tools/test.sh --quick     the inner loop: builds only what the tests labelled
#                             "quick" need (target quick_tests) and runs them; the
#                             slow system tests (workflows, Slurm, browser, install,
#                             the manual's examples) are left to the full run
#   tools/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
# The two options combine. Extra arguments after -- go to ctest (-- -R tiles).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build; flags=(); target=(); labels=(); extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) target=(--target quick_tests); labels=(-L quick) ;;
    --sanitize) dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON) ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: tools/test.sh [--quick] [--sanitize] [-- CTEST_ARGS...]" >&2; exit 2 ;;
  esac
  shift
done
tools/setup.sh
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${target[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" "${labels[@]}" "${extra[@]}"
