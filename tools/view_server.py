#!/usr/bin/env python3
"""A small static web server for the viewer, on 127.0.0.1 only.

  /                  the page (web/)
  /node_modules/...  the page's packages (tests/node/node_modules)
  /tiles/...         the tileset directory given on the command line

Prints the address to open, then serves until Ctrl-C (or, with
--exit-with-stdin, until its standard input closes: a script that starts
it cannot leave it behind).
"""
import argparse
import http.server
import os
import posixpath
import sys
import threading
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Handler(http.server.SimpleHTTPRequestHandler):
    mounts = {}
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".js": "text/javascript",
        ".mjs": "text/javascript",
        ".json": "application/json",
        ".glb": "model/gltf-binary",
        ".wasm": "application/wasm",
    }

    def translate_path(self, path):
        path = posixpath.normpath(urllib.parse.unquote(urllib.parse.urlsplit(path).path))
        for prefix in ("/node_modules", "/tiles"):
            if path == prefix or path.startswith(prefix + "/"):
                return self.mounts[prefix] + path[len(prefix):]
        return self.mounts["/"] + path

    def end_headers(self):
        # A tileset written again under the same name must not come from a cache.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_request(self, code="-", size="-"):
        # Only failures: a tileset is hundreds of requests.
        if isinstance(code, int) and code >= 400:
            super().log_request(code, size)


def main():
    parser = argparse.ArgumentParser(description="Serve the viewer and a tileset directory on 127.0.0.1.")
    parser.add_argument("dir", help="directory holding tileset.json and its tiles")
    parser.add_argument("--port", type=int, default=8000, help="port (0: any free one; default 8000)")
    parser.add_argument("--exit-with-stdin", action="store_true", help="stop when standard input closes")
    args = parser.parse_args()

    tiles = os.path.abspath(args.dir)
    if not os.path.isdir(tiles):
        sys.exit(f"Error: {args.dir} is not a directory")
    modules = os.path.join(ROOT, "tests", "node", "node_modules")
    if not os.path.isdir(os.path.join(modules, "three")):
        sys.exit("Error: the page's packages are missing; run tools/setup.sh")
    Handler.mounts = {"/": os.path.join(ROOT, "web"), "/node_modules": modules, "/tiles": tiles}

    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    except OSError as e:
        sys.exit(f"Error: cannot listen on 127.0.0.1:{args.port}: {e.strerror}")
    server.daemon_threads = True
    port = server.server_address[1]
    where = "tiles/tileset.json" if os.path.isfile(os.path.join(tiles, "tileset.json")) else "tiles/"
    print(f"Open http://127.0.0.1:{port}/?tileset=/{where}", flush=True)
    print("Ctrl-C stops the server.", flush=True)

    if args.exit_with_stdin:
        def watch():
            sys.stdin.read()
            server.shutdown()
        threading.Thread(target=watch, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        print("\nStopped.")
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
