#!/usr/bin/env bash
# The toolchain installed into a fresh prefix works from there:
#   cmake --install puts every program in PREFIX/bin and the viewer and the
#   workflow in PREFIX/share/<project>; the installed meshtiles runs the
#   installed programs alone (its log names each one it started), on a
#   dialect it must convert and in shards through the installed workflow;
#   it ends with the installed `view` command, which serves the page, every
#   module its import map and its scripts name, and the tileset.
# Usage: install_run.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$(realpath "$1") work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >install.log 2>&1 || { cat install.log; fail "cmake --install"; }
for p in Quorlan Brantle BrantleColor BrantleConf Morvane MorvaneColor MorvaneConf octprobe plyconvert plysplit \
         octtiles octjoin meshgen meshtiles view; do
  [ -x "prefix/bin/$p" ] || fail "no prefix/bin/$p"
done
export PATH="$work/prefix/bin:$PATH"

# A confidence named "quality": Quorlan refuses it, so plyconvert runs first.
meshgen --triangles 60000 --confidence --confidence-name quality scan.ply
meshtiles --auto --keep scan.ply tiles >run.txt 2>&1 || { cat run.txt; fail "meshtiles"; }
grep -q "^meshtiles: 1 input -> tiles, confidence records" run.txt || fail "not confidence records: $(head -1 run.txt)"
grep -q "^  plyconvert   scan.ply" run.txt || fail "no conversion"
grep -q "^tiles: [0-9]* tiles, 60000 input triangles$" run.txt || fail "not every triangle: $(cat run.txt)"
grep -q "^To look at it: view tiles$" run.txt || fail "no view command: $(tail -1 run.txt)"
octprobe check tiles/tileset.json >/dev/null || fail "octprobe check of the tileset"
started=$(grep -c '^== [A-Za-z]*: /' .tiles.meshtiles-*/meshtiles.log)
[ "$started" -ge 7 ] || fail "the log names $started programs"
! grep '^== [A-Za-z]*: /' .tiles.meshtiles-*/meshtiles.log | grep -v ": $work/prefix/bin/" ||
  fail "a program from outside the prefix ran"

meshtiles --confidence --shards 2 scan.ply sharded >shards.txt 2>&1 || { cat shards.txt; fail "meshtiles --shards"; }
octprobe check sharded/tileset.json >/dev/null || fail "octprobe check of the sharded tileset"

# The installed viewer: the page, every module it loads, the tileset.
python3 - "$work/prefix/share" <<'PY'
import glob, json, os, re, subprocess, sys, urllib.request
web = glob.glob(os.path.join(sys.argv[1], "*", "web"))[0]
server = subprocess.Popen(["view", "tiles", "--port", "0", "--exit-with-stdin"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True)
port = re.search(r"127\.0\.0\.1:(\d+)/", server.stdout.readline()).group(1)
imports = json.loads(re.search(r'<script type="importmap">(.*?)</script>', open(os.path.join(web, "index.html")).read(),
                               re.S).group(1))["imports"]
paths = ["/", "/tiles/tileset.json", "/tiles/0.glb"] + [t for t in imports.values() if not t.endswith("/")]
for script in glob.glob(os.path.join(web, "*.js")):
    for name in re.findall(r"""from\s+['"]([^'".][^'"]*)['"]""", open(script).read()):
        prefix = max((p for p in imports if name == p or (p.endswith("/") and name.startswith(p))), key=len)
        paths.append(imports[prefix] + name[len(prefix):] if prefix.endswith("/") else imports[prefix])
for path in sorted(set(paths)):
    try:
        urllib.request.urlopen(f"http://127.0.0.1:{port}{path}").read()
    except Exception as e:
        sys.exit(f"FAIL: the installed viewer does not serve {path}: {e}")
server.stdin.close()
server.wait(timeout=10)
print(f"the installed viewer serves {len(set(paths))} paths")
PY
echo "installed: every program, meshtiles from the prefix alone (whole and in shards), the viewer"
