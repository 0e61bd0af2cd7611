#!/usr/bin/env bash
# Brantle on a 10-million-triangle torus: triangles per second of each pass and
# of the whole run, and the peak resident memory. Then a 30-million-triangle
# file (over 1 GiB) under a 512 MiB address-space limit, whose outputs must be
# identical to an unlimited run.
#   bench/builder.sh [workdir]      (default: bench-work/, needs ~5 GB of disk)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/bench-work}"
bin="$root/build"
mkdir -p "$work"
cd "$work"

rate() { awk -v n="$1" -v ms="$2" 'BEGIN { if (ms > 0) printf "%.2f M triangles/s", n / ms / 1000; else print "n/a" }'; }

run_brantle() {  # input, basename, label
  /usr/bin/time -v "$bin/builder/Brantle" "$1" "$2" >"$2.out" 2>"$2.time"
  local first second peak
  first=$(grep -m1 ' msec, ' "$2.out" | awk '{print $1}')
  second=$(grep ' msec, ' "$2.out" | sed -n 2p | awk '{print $1}')
  peak=$(grep 'Maximum resident' "$2.time" | awk '{print $NF}')
  local n; n=$(grep -m1 ' Triangles$' "$2.out" | awk '{print $1}')
  echo "$3: $n triangles"
  echo "  counting pass:            $(rate "$n" "$first")  ($first ms)"
  echo "  shaping + distribution:   $(rate "$n" "$second")  ($second ms)"
  echo "  whole run:                $(rate "$n" $((first + second)))"
  echo "  peak resident memory:     $((peak / 1024)) MiB"
  echo "  nodes / leaves:           $(grep -o 'octree of [0-9]* nodes ([0-9]* leaves)' "$2.out" | sed 's/octree of //')"
}

[ -f t10m.raw ] || "$bin/tools/meshgen" --triangles 10000000 t10m.raw
cat t10m.raw >/dev/null   # into the page cache
run_brantle t10m.raw t10m "10M torus"

[ -f t30m.raw ] || "$bin/tools/meshgen" --triangles 30000000 t30m.raw
echo
echo "30M torus ($(du -h t30m.raw | cut -f1)) with and without a 512 MiB address-space limit:"
run_brantle t30m.raw free "  unlimited"
rm -f limited.roct limited.roctb
prlimit --as=$((512 * 1024 * 1024)) /usr/bin/time -v "$bin/builder/Brantle" t30m.raw limited >limited.out 2>limited.time
echo "  limited run: status $?, peak $(( $(grep 'Maximum resident' limited.time | awk '{print $NF}') / 1024 )) MiB"
if cmp -s free.roct limited.roct && cmp -s free.roctb limited.roctb; then
  echo "  outputs identical"
else
  echo "  OUTPUTS DIFFER"; exit 1
fi
