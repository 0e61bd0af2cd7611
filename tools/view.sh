#!/usr/bin/env bash
# Shows a tileset in the web viewer: serves web/, its packages and DIR on
# 127.0.0.1 and prints the address to open; Ctrl-C stops it.
#   tools/view.sh DIR [--port N]      DIR holds tileset.json (octtiles' OUTDIR)
set -euo pipefail
if [ $# -lt 1 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  echo "usage: tools/view.sh DIR [--port N]   (DIR: a tileset directory written by octtiles)"
  exit 2
fi
exec python3 "$(dirname "$0")/view_server.py" "$@"
