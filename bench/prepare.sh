# Sourced by benchmark scripts: installs what is missing, builds every program
# in Release (build/), sets root to the project and enters the work directory
# (the script's first argument, build/bench unless given).
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
root=$PWD
work=${1:-build/bench}
mkdir -p "$work"
cd "$work"
