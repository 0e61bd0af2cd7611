#!/usr/bin/env python3
"""A small static web server for the viewer, on 127.0.0.1 only.

  /                  the page (web/)
  /node_modules/...  the page's packages (tests/node/node_modules; installed:
                     node_modules beside web/)
  /tiles/...         the tileset directory given on the command line

Prints the address to open, then serves until Ctrl-C (or, with
--exit-with-stdin, until its standard input closes: a script that starts
it cannot leave it behind).
"""
import argparse
import errno
import http.server
from http import HTTPStatus
import os
import posixpath
import stat
import sys
import threading
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def tileset_below(top, depth=4):
    """The shallowest folder below top (relative to it) holding a tileset.json, or None."""
    level = [""]
    for _ in range(depth):
        below = []
        for rel in level:
            try:
                names = sorted(os.listdir(os.path.join(top, rel)))
            except OSError:
                continue
            for name in names:
                sub = os.path.join(rel, name)
                if os.path.isdir(os.path.join(top, sub)):
                    if os.path.isfile(os.path.join(top, sub, "tileset.json")):
                        return sub
                    below.append(sub)
        level = below
    return None


def inside(path, real_root):
    """Whether the path, its links followed, is real_root or under it."""
    real = os.path.realpath(path)
    return real == real_root or real.startswith(real_root.rstrip(os.sep) + os.sep)


class Refused(Exception):
    """A request answered with an error status instead of a file."""

    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status
        self.reason = reason


class Handler(http.server.SimpleHTTPRequestHandler):
    # URL prefix -> (directory as given, its real path); "/" last, as it
    # takes every URL.
    mounts = {}
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".js": "text/javascript",
        ".mjs": "text/javascript",
        ".json": "application/json",
        ".glb": "model/gltf-binary",
        ".wasm": "application/wasm",
    }

    def locate(self, url):
        """The file under a mount that the URL names, and the mount's real path.

        Refused when the URL is not a path or names nothing inside a mount."""
        raw = urllib.parse.urlsplit(url).path
        try:
            decoded = urllib.parse.unquote(raw, errors="strict")
        except UnicodeDecodeError:
            raise Refused(HTTPStatus.BAD_REQUEST, "Path is not UTF-8") from None
        if "\0" in decoded:
            raise Refused(HTTPStatus.BAD_REQUEST, "Path holds a NUL byte")
        # normpath on an absolute path leaves no ".." above the root (and
        # keeps a leading "//", hence one slash); a trailing slash is kept so
        # that a file asked for as a folder is 404.
        clean = posixpath.normpath("/" + decoded.lstrip("/"))
        if decoded.endswith("/") and clean != "/":
            clean += "/"
        prefix = next(p for p in self.mounts if p == "/" or clean == p or clean.startswith(p + "/"))
        root, real_root = self.mounts[prefix]
        rest = clean[len(prefix.rstrip("/")):].lstrip("/")
        local = os.path.join(root, *rest.split("/"))
        # Symbolic links are followed only while they stay inside the mount.
        if not inside(local, real_root):
            raise Refused(HTTPStatus.NOT_FOUND, "File not found")
        return local, real_root

    def translate_path(self, path):
        return self.locate(path)[0]

    def send_file(self, path):
        """Opens a regular file and sends its headers; anything else is 404.

        Opened without blocking and its type checked on the open file: a
        FIFO in the folder would hold the request (and its thread) for ever,
        a device would never end."""
        if path.endswith("/"):
            raise Refused(HTTPStatus.NOT_FOUND, "File not found")
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError:
            raise Refused(HTTPStatus.NOT_FOUND, "File not found") from None
        f = os.fdopen(fd, "rb")
        try:
            fs = os.fstat(fd)
            if not stat.S_ISREG(fs.st_mode):
                raise Refused(HTTPStatus.NOT_FOUND, "Not a regular file")
            self.send_response(HTTPStatus.OK)
            self.send_header("Content-type", self.guess_type(path))
            self.send_header("Content-Length", str(fs.st_size))
            self.send_header("Last-Modified", self.date_time_string(fs.st_mtime))
            self.end_headers()
            return f
        except BaseException:
            f.close()
            raise

    def send_head(self):
        try:
            path, real_root = self.locate(self.path)
            if not os.path.isdir(path):
                return self.send_file(path)
            # The standard handler opens a folder's index page without asking
            # translate_path: that file is checked here.
            for index in ("index.html", "index.htm"):
                index = os.path.join(path, index)
                if os.path.isfile(index) and not inside(index, real_root):
                    raise Refused(HTTPStatus.NOT_FOUND, "File not found")
            return super().send_head()
        except Refused as e:
            self.send_error(e.status, e.reason)
        except Exception as e:  # an answer all the same, never a dropped connection
            self.log_error("error serving %r: %r", self.path, e)
            self.send_error(HTTPStatus.INTERNAL_SERVER_ERROR)
        return None

    def end_headers(self):
        # A tileset written again under the same name must not come from a cache.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_request(self, code="-", size="-"):
        # Only failures: a tileset is hundreds of requests.
        if isinstance(code, int) and code >= 400:
            super().log_request(code, size)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A browser drops requests for tiles it no longer needs: not worth a
        # line. Anything else gets one line, not a traceback.
        error = sys.exc_info()[1]
        if not isinstance(error, ConnectionError):
            print(f"view_server: {client_address[0]}:{client_address[1]}: {error!r}", file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser(description="Serve the viewer and a tileset directory on 127.0.0.1.")
    parser.add_argument("dir", help="directory holding tileset.json and its tiles")
    parser.add_argument("--port", type=int, default=8000, help="port 0..65535 (0: any free one; default 8000)")
    parser.add_argument("--exit-with-stdin", action="store_true", help="stop when standard input closes")
    args = parser.parse_args()
    if not 0 <= args.port <= 65535:
        parser.error(f"--port {args.port}: a port is a number from 0 to 65535 (0: any free one)")

    tiles = os.path.abspath(args.dir)
    if not os.path.isdir(tiles):
        sys.exit(f"Error: {args.dir} is not a directory")
    # A folder of several tilesets is served all the same (the page is
    # pointed at one with ?tileset=), but most often a folder without
    # tileset.json is one level too high.
    has_tileset = os.path.isfile(os.path.join(tiles, "tileset.json"))
    if not has_tileset:
        found = tileset_below(tiles)
        hint = (f"is this a tileset folder? try {os.path.join(args.dir, found)}" if found else
                "octtiles or meshtiles writes one (tileset.json and its tiles)")
        print(f"Note: {args.dir} holds no tileset.json; {hint}", file=sys.stderr, flush=True)
    # Installed, the packages lie beside web/ (share/<project>/node_modules);
    # in the source tree where tools/setup.sh puts them.
    candidates = [os.path.join(ROOT, "node_modules"), os.path.join(ROOT, "tests", "node", "node_modules")]
    modules = next((m for m in candidates if os.path.isdir(os.path.join(m, "three"))), None)
    if modules is None:
        sys.exit("Error: the page's packages are missing; run tools/setup.sh")
    Handler.mounts = {
        prefix: (path, os.path.realpath(path))
        for prefix, path in (("/node_modules", modules), ("/tiles", tiles), ("/", os.path.join(ROOT, "web")))
    }

    try:
        server = Server(("127.0.0.1", args.port), Handler)
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            sys.exit(f"Error: port {args.port} on 127.0.0.1 is taken (another viewer?); "
                     f"choose another with --port N (--port 0 takes any free one)")
        sys.exit(f"Error: cannot listen on 127.0.0.1:{args.port}: {e.strerror}")
    port = server.server_address[1]
    where = "tiles/tileset.json" if has_tileset else "tiles/"
    print(f"Open http://127.0.0.1:{port}/?tileset=/{where}", flush=True)
    if args.exit_with_stdin:
        def watch():
            sys.stdin.read()
            server.shutdown()
        threading.Thread(target=watch, daemon=True).start()
    # Ctrl-C may come as soon as the line that tells of it is out.
    try:
        print("Ctrl-C stops the server.", flush=True)
        server.serve_forever()
    except KeyboardInterrupt:
        print("\nStopped.")
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
