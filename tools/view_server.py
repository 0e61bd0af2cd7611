#!/usr/bin/env python3
"""A small static web server for the viewer, on 127.0.0.1 only.

  /                  the page (web/)
  /node_modules/...  the page's packages (tests/node/node_modules; installed:
                     node_modules beside web/)
  /tiles/...         the tileset directory given on the command line

Prints the address to open (of each tileset below a folder of several),
then serves until Ctrl-C (or, with --exit-with-stdin, until its standard
input closes: a script that starts it cannot leave it behind).

/tiles/ answers pages of any origin (Access-Control-Allow-Origin: *), so
that a CesiumJS page of one's own, or the viewer served elsewhere, can read
the tileset; the page and its packages answer only their own origin.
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


# How far tilesets_below looks: folders below the top, folders looked
# into, tilesets listed. A tileset's own folder is not looked into.
BELOW_DEPTH = 4
BELOW_FOLDERS = 200
BELOW_LISTED = 20


def tilesets_below(top, real_top):
    """The folders below top that hold a tileset.json the server would serve
    (its real path under real_top), relative to top and sorted; and why the
    search stopped short, or None. It goes level by level, each folder's
    folders in name order, so what a cut leaves out lies deepest."""
    found, seen, level, looked = [], {real_top}, [""], 0
    for _ in range(BELOW_DEPTH):
        below = []
        for rel in level:
            if looked == BELOW_FOLDERS:
                return sorted(found), f"only the first {BELOW_FOLDERS} folders were looked into"
            looked += 1
            try:
                # Folders before links, so that a tileset is listed under
                # its own name rather than a link's. Hidden folders are left
                # alone: meshtiles' scratch folders (kept with --keep) hold
                # the shards' tilesets.
                with os.scandir(os.path.join(top, rel)) as entries:
                    names = [n for _, n in sorted((e.is_symlink(), e.name) for e in entries
                                                  if not e.name.startswith(".") and e.is_dir())]
            except OSError:
                continue
            for name in names:
                sub = os.path.join(rel, name)
                path = os.path.join(top, sub)
                real = os.path.realpath(path)
                # A link out of the folder is not served; one back into it
                # would list a tileset twice, or loop.
                if real in seen or not inside(path, real_top):
                    continue
                seen.add(real)
                tileset = os.path.join(path, "tileset.json")
                if os.path.isfile(tileset) and inside(tileset, real_top):
                    if len(found) == BELOW_LISTED:
                        return sorted(found), f"only the first {BELOW_LISTED} found are listed"
                    found.append(sub)
                else:
                    below.append(sub)
        level = below
    return sorted(found), (f"tilesets more than {BELOW_DEPTH} levels down are not looked for" if level else None)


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
    cross_origin = False  # the answer is readable by pages of any origin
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
        # Every answer from the tileset folder, a 404 too, is readable by
        # pages of other origins; the page and its packages are not theirs.
        self.cross_origin = prefix == "/tiles"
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

    def parse_request(self):
        # Each request of a connection is judged anew.
        self.cross_origin = False
        return super().parse_request()

    def end_headers(self):
        # A tileset written again under the same name must not come from a cache.
        self.send_header("Cache-Control", "no-store")
        if self.cross_origin:
            self.send_header("Access-Control-Allow-Origin", "*")
        super().end_headers()

    def do_OPTIONS(self):
        """A browser's question whether a page of another origin may send
        its request: yes for /tiles/, to read (GET, HEAD, a Range header)."""
        try:
            self.locate(self.path)
        except Refused as e:
            self.send_error(e.status, e.reason)
            return
        self.send_response(HTTPStatus.NO_CONTENT)
        self.send_header("Allow", "GET, HEAD, OPTIONS")
        if self.cross_origin:
            self.send_header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS")
            self.send_header("Access-Control-Allow-Headers", "Range")
            self.send_header("Access-Control-Max-Age", "600")
            # Chromium asks before a public page reads a server on this
            # machine: a page of one's own on the web is one such.
            if self.headers.get("Access-Control-Request-Private-Network", "").lower() == "true":
                self.send_header("Access-Control-Allow-Private-Network", "true")
        self.send_header("Content-Length", "0")
        self.end_headers()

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
    # A folder of several tilesets is served all the same, each listed with
    # its address; most often a folder without tileset.json is one level
    # too high.
    has_tileset = os.path.isfile(os.path.join(tiles, "tileset.json"))
    found, cut = ([], None) if has_tileset else tilesets_below(tiles, os.path.realpath(tiles))
    if not has_tileset and len(found) < 2:
        hint = (f"is this a tileset folder? try {os.path.join(args.dir, found[0])}" if found else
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
    page = f"http://127.0.0.1:{port}/?tileset="
    if len(found) >= 2:
        print(f"{args.dir} holds no tileset.json; open one of the tilesets below it:")
        names = [os.path.join(args.dir, rel) for rel in found]
        width = max(len(n) for n in names)
        for name, rel in zip(names, found):
            where = "/tiles/" + "/".join(rel.split(os.sep)) + "/tileset.json"
            print(f"  {name:<{width}}  {page}{urllib.parse.quote(where, safe='/')}")
        if cut:
            print(f"  (more may lie below: {cut})")
        sys.stdout.flush()
    else:
        print(f"Open {page}/{'tiles/tileset.json' if has_tileset else 'tiles/'}", flush=True)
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
