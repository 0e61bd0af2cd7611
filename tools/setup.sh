#!/usr/bin/env bash
# Installs what a fresh Debian machine may lack for building, testing and
# benchmarking; does nothing when everything is there.
#   tools/setup.sh --fuzz   also clang and its libFuzzer runtime (tools/fuzz.sh)
set -euo pipefail
install() {
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
}
need=()
command -v g++ >/dev/null || need+=(g++)
command -v cmake >/dev/null || need+=(cmake)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -x /usr/bin/time ] || need+=(time)
command -v prlimit >/dev/null || need+=(util-linux)
[ "${1:-}" = "--fuzz" ] && ! command -v clang++ >/dev/null && need+=(clang)
if [ ${#need[@]} -gt 0 ]; then install "${need[@]}"; fi
# The fuzzer runtime comes in a package of clang's major version.
if [ "${1:-}" = "--fuzz" ] && [ ! -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
  major=$(clang++ -dumpversion | cut -d. -f1)
  install "libclang-rt-$major-dev"
fi
