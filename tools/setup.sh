#!/usr/bin/env bash
# Installs what a fresh Debian machine may lack for building, testing and
# benchmarking, saying what it installs; does nothing (and says nothing)
# when everything is there.
#   tools/setup.sh --fuzz   also clang and its libFuzzer runtime (tools/fuzz.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
install() {
  echo "setup: installing Debian packages: $*"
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
[ -f /usr/include/meshoptimizer.h ] || need+=(libmeshoptimizer-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/proj.h ] || need+=(libproj-dev)     # --crs: map systems on the globe
command -v cs2cs >/dev/null || need+=(proj-bin)    # the tests' own conversions back
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
command -v python3 >/dev/null || need+=(python3)   # tools/view.sh's server
[ -x /usr/bin/chromium ] || need+=(chromium)       # the viewer's browser test
command -v snakemake >/dev/null || need+=(snakemake) # the sharded workflow (workflow/)
# A one-node Slurm cluster for the workflow's cluster test.
[ -x /usr/sbin/slurmctld ] || need+=(slurmctld)
[ -x /usr/sbin/slurmd ] || need+=(slurmd)
command -v sbatch >/dev/null || need+=(slurm-client)
[ -x /usr/sbin/munged ] || need+=(munge)
[ "${1:-}" = "--fuzz" ] && ! command -v clang++ >/dev/null && need+=(clang)
if [ ${#need[@]} -gt 0 ]; then install "${need[@]}"; fi
# The fuzzer runtime comes in a package of clang's major version.
if [ "${1:-}" = "--fuzz" ] && [ ! -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
  major=$(clang++ -dumpversion | cut -d. -f1)
  install "libclang-rt-$major-dev"
fi
# The viewer's packages (three.js, 3d-tiles-renderer, proj4) and the tests' (the
# glTF validator, puppeteer-core, CesiumJS), at the versions the lockfile pins. The
# browser is Debian's: puppeteer must never fetch one of its own.
# Installed means every package of the lockfile at its version in npm's record
# of what node_modules holds (a fresh checkout's newer lockfile is no reason).
installed() {
  node -e '
    const want = require("./tests/node/package-lock.json").packages;
    const have = require("./tests/node/node_modules/.package-lock.json").packages;
    for (const [path, p] of Object.entries(want))
      if (path && (!have[path] || have[path].version !== p.version)) process.exit(1);' 2>/dev/null
}
if ! installed; then
  echo "setup: installing the node packages of tests/node/package-lock.json (three, 3d-tiles-renderer, proj4, gltf-validator, puppeteer-core, cesium) into tests/node/node_modules"
  (cd tests/node && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
fi
