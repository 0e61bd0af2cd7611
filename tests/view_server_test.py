#!/usr/bin/env python3
"""tools/view_server.py against a table of requests.

The server runs as tools/view.sh runs it, on a free port, serving a small
tileset folder that holds symbolic links out of it and within it, beside a
file that must never be served. Every request must get an answer (no
dropped connection, no traceback on the server's standard error).
"""
import http.client
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(SOURCE, "tools", "view_server.py")
SECRET = b"not for the browser"


class ViewServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        top = cls.work.name
        # top/secret.txt and top/private/ lie outside the served folder top/tiles.
        with open(os.path.join(top, "secret.txt"), "wb") as f:
            f.write(SECRET)
        os.mkdir(os.path.join(top, "private"))
        with open(os.path.join(top, "private", "index.html"), "wb") as f:
            f.write(SECRET)
        tiles = os.path.join(top, "tiles")
        os.makedirs(os.path.join(tiles, "sub"))
        os.mkdir(os.path.join(tiles, "portal"))
        with open(os.path.join(tiles, "tileset.json"), "wb") as f:
            f.write(b'{"asset":{"version":"1.1"}}')
        with open(os.path.join(tiles, "sub", "0.glb"), "wb") as f:
            f.write(b"glTF")
        os.symlink("../secret.txt", os.path.join(tiles, "out.json"))
        os.symlink(os.path.join(top, "secret.txt"), os.path.join(tiles, "out-absolute.json"))
        os.symlink("../private", os.path.join(tiles, "outdir"))
        os.symlink("../../private/index.html", os.path.join(tiles, "portal", "index.html"))
        os.symlink("tileset.json", os.path.join(tiles, "alias.json"))
        os.symlink("sub", os.path.join(tiles, "subalias"))
        # The tileset folder named through a link of its own, as a user may.
        os.symlink("tiles", os.path.join(top, "tiles-link"))
        # A FIFO would hold a request for ever if it were opened to be read.
        os.mkfifo(os.path.join(tiles, "pipe.json"))
        os.mkdir(os.path.join(tiles, "piped"))
        os.mkfifo(os.path.join(tiles, "piped", "index.html"))

        cls.server = subprocess.Popen(
            [sys.executable, SERVER, os.path.join(top, "tiles-link"), "--port", "0", "--exit-with-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline()
        found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not found:
            cls.server.kill()
            raise RuntimeError(f"the server did not start: {line}{cls.server.stderr.read()}")
        cls.port = int(found.group(1))

    @classmethod
    def tearDownClass(cls):
        if cls.server.poll() is None:
            cls.server.kill()
            cls.server.wait()
        cls.server.stdout.close()
        cls.server.stderr.close()
        cls.work.cleanup()

    def request(self, path, method="GET", headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request(method, path, headers=headers or {})
            response = conn.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            conn.close()

    def test_requests(self):
        # path, status, a piece of the body (or None), the content type (or None)
        table = [
            ("/tiles/tileset.json", 200, b'"1.1"', "application/json"),
            ("/tiles/tileset.json?v=2#x", 200, b'"1.1"', "application/json"),
            ("/tiles/sub/0.glb", 200, b"glTF", "model/gltf-binary"),
            ("/tiles/sub/%30.glb", 200, b"glTF", "model/gltf-binary"),
            ("/tiles/missing.json", 404, None, None),
            ("/tiles/tileset.json/", 404, None, None),
            # links within the folder are followed
            ("/tiles/alias.json", 200, b'"1.1"', "application/json"),
            ("/tiles/subalias/0.glb", 200, b"glTF", "model/gltf-binary"),
            # links out of it are not, whether to a file, a folder or an index page
            ("/tiles/out.json", 404, None, None),
            ("/tiles/out-absolute.json", 404, None, None),
            ("/tiles/outdir/", 404, None, None),
            ("/tiles/outdir/index.html", 404, None, None),
            ("/tiles/portal/", 404, None, None),
            ("/tiles/portal/index.html", 404, None, None),
            # ".." never climbs out of a mount, raw or encoded
            ("/tiles/../secret.txt", 404, None, None),
            ("/tiles/..%2fsecret.txt", 404, None, None),
            ("/tiles/%2e%2e/%2e%2e/secret.txt", 404, None, None),
            ("/../../../../../../etc/passwd", 404, None, None),
            ("/node_modules/../../tools/view_server.py", 404, None, None),
            ("/node_modules/../node/package.json", 404, None, None),
            # paths that are not paths
            ("/tiles/tileset.json%00", 400, None, None),
            ("/%00", 400, None, None),
            ("/tiles/%00/../tileset.json", 400, None, None),
            ("/tiles/%ff.json", 400, None, None),
            ("/tiles/%c3%28", 400, None, None),
            # only regular files are served, never what waits for a writer
            ("/tiles/pipe.json", 404, None, None),
            ("/tiles/pipe.json/", 404, None, None),
            ("/tiles/piped/", 200, b"index.html", "text/html"),
            ("/tiles/piped/index.html", 404, None, None),
            # the page and its packages
            ("/", 200, b"<", "text/html"),
            ("/node_modules/three/package.json", 200, b'"name"', "application/json"),
            # folders: a listing, and a slash added when missing
            ("/tiles/", 200, b"tileset.json", "text/html"),
            ("/tiles/sub/", 200, b"0.glb", "text/html"),
        ]
        for path, status, piece, ctype in table:
            with self.subTest(path=path):
                got, headers, body = self.request(path)
                self.assertEqual(got, status)
                self.assertNotIn(SECRET, body)
                self.assertEqual(headers.get("Cache-Control"), "no-store")
                if piece is not None:
                    self.assertIn(piece, body)
                if ctype is not None:
                    self.assertTrue(headers.get("Content-type", "").startswith(ctype), headers)

    def test_folder_without_slash_is_redirected(self):
        for path, where in (("/tiles", "/tiles/"), ("/tiles/sub", "/tiles/sub/"), ("/tiles/sub?x=1", "/tiles/sub/?x=1")):
            with self.subTest(path=path):
                status, headers, _ = self.request(path)
                self.assertEqual(status, 301)
                self.assertEqual(headers.get("Location"), where)

    def test_head_answers_without_a_body(self):
        status, headers, body = self.request("/tiles/tileset.json", "HEAD")
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(headers.get("Content-Length"), str(len(b'{"asset":{"version":"1.1"}}')))
        status, _, _ = self.request("/tiles/out.json", "HEAD")
        self.assertEqual(status, 404)

    def test_pages_of_other_origins_read_the_tileset_folder_only(self):
        # A page of another origin (its own CesiumJS, the viewer on another
        # port) reads /tiles/, failures included; never the page or its
        # packages, nor what a link out of the folder names.
        origin = {"Origin": "http://example.org"}
        table = [
            ("/tiles/tileset.json", 200, "*"),
            ("/tiles/sub/0.glb", 200, "*"),
            ("/tiles/sub/", 200, "*"),
            ("/tiles/missing.json", 404, "*"),
            ("/tiles/out.json", 404, "*"),
            ("/tiles/%00", 400, None),
            ("/", 200, None),
            ("/node_modules/three/package.json", 200, None),
            ("/tiles-not/tileset.json", 404, None),
        ]
        for path, status, allowed in table:
            for method in ("GET", "HEAD"):
                with self.subTest(path=path, method=method):
                    got, headers, body = self.request(path, method, origin)
                    self.assertEqual(got, status)
                    self.assertEqual(headers.get("Access-Control-Allow-Origin"), allowed)
                    self.assertNotIn(SECRET, body)

    def test_preflight(self):
        # What a browser asks before a request it may not send unasked: a
        # Range header, say, or a public page reading this machine.
        ask = {"Origin": "http://example.org", "Access-Control-Request-Method": "GET",
               "Access-Control-Request-Headers": "range", "Access-Control-Request-Private-Network": "true"}
        status, headers, body = self.request("/tiles/sub/0.glb", "OPTIONS", ask)
        self.assertEqual((status, body), (204, b""))
        self.assertEqual(headers.get("Access-Control-Allow-Origin"), "*")
        self.assertEqual(headers.get("Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS")
        self.assertEqual(headers.get("Access-Control-Allow-Headers"), "Range")
        self.assertEqual(headers.get("Access-Control-Allow-Private-Network"), "true")
        # Outside /tiles/ no page of another origin is let in.
        status, headers, _ = self.request("/", "OPTIONS", ask)
        self.assertEqual(status, 204)
        self.assertEqual(headers.get("Allow"), "GET, HEAD, OPTIONS")
        for name in ("Access-Control-Allow-Origin", "Access-Control-Allow-Methods", "Access-Control-Allow-Private-Network"):
            self.assertNotIn(name, headers)
        self.assertEqual(self.request("/tiles/%00", "OPTIONS", ask)[0], 400)
        # Only reading: anything else is refused, to every origin.
        status, headers, _ = self.request("/tiles/tileset.json", "POST", {"Origin": "http://example.org"})
        self.assertEqual(status, 501)
        self.assertNotIn("Access-Control-Allow-Origin", headers)

    def test_raw_bytes_in_the_request_line(self):
        # What a client library would refuse to send: a NUL and a byte that
        # is no UTF-8, straight on the socket.
        for target, status in ((b"/tiles/tileset.json\x00", b"400"), (b"/tiles/\xff", b"404"), (b"/\x00/..", b"400")):
            with self.subTest(target=target):
                with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
                    s.sendall(b"GET " + target + b" HTTP/1.0\r\n\r\n")
                    answer = b""
                    while chunk := s.recv(4096):
                        answer += chunk
                self.assertTrue(answer.startswith(b"HTTP/1.0 " + status), answer[:80])
                self.assertNotIn(SECRET, answer)

    def test_zz_server_stays_up_quietly(self):
        # Last (unittest runs tests by name): after every request above the
        # server still answers, then stops when its standard input closes,
        # having printed no traceback.
        self.assertEqual(self.request("/tiles/tileset.json")[0], 200)
        self.server.stdin.close()
        self.assertEqual(self.server.wait(timeout=10), 0)
        errors = self.server.stderr.read()
        self.assertNotIn("Traceback", errors)
        self.assertIn("400", errors)  # failures are still logged, one line each


class ViewServerAdvice(unittest.TestCase):
    """What the server says of a folder without tileset.json (served all
    the same, with the nearest folder below that holds one named), and of a
    port that another server holds (refused)."""

    def serve(self, *args):
        return subprocess.run([sys.executable, SERVER, *args, "--exit-with-stdin"], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=30)

    def test_folder_without_a_tileset(self):
        # Served all the same; one tileset below is named, several are
        # listed with their addresses (sorted, links out of the folder and
        # back into it left out), and the search is bounded.
        with tempfile.TemporaryDirectory() as top:
            def tilesets(*folders):
                for folder in folders:
                    os.makedirs(os.path.join(top, folder), exist_ok=True)
                    with open(os.path.join(top, folder, "tileset.json"), "wb") as f:
                        f.write(b"{}")
            # one/: x/y/tileset.json two levels down, notes/ without any.
            tilesets("one/x/y")
            os.makedirs(os.path.join(top, "one", "notes"))
            # run/: z/ one level down, a/b/ two, a/b/c/ inside a tileset
            # (its own business), "d e&f" a name to encode, deep/ five
            # levels down, a hidden one (meshtiles' scratch folder); links
            # to a tileset out of run/ and back to z/.
            tilesets("run/z", "run/a/b", "run/a/b/c", "run/d e&f", "run/deep/1/2/3/4", "run/.tiles.meshtiles-x/run",
                     "elsewhere")
            os.symlink(os.path.join(top, "elsewhere"), os.path.join(top, "run", "out"))
            os.symlink("z", os.path.join(top, "run", "y-again"))
            # many/: more tilesets than are listed; wide/: more folders
            # than are looked into before the two tilesets at its end.
            tilesets(*(f"many/t{k:02d}" for k in range(25)))
            for k in range(205):
                os.makedirs(os.path.join(top, "wide", f"d{k:04d}"))
            tilesets("wide/zz/a", "wide/zz/b")
            tilesets("wide/a", "wide/b")
            os.makedirs(os.path.join(top, "empty"))
            one, run, many, wide, empty = (os.path.join(top, n) for n in ("one", "run", "many", "wide", "empty"))
            page = "http://127.0.0.1:PORT/?tileset=/tiles/"
            listing = [
                f"{run} holds no tileset.json; open one of the tilesets below it:",
                f"  {run}/a/b    {page}a/b/tileset.json",
                f"  {run}/d e&f  {page}d%20e%26f/tileset.json",
                f"  {run}/z      {page}z/tileset.json",
                "  (more may lie below: tilesets more than 4 levels down are not looked for)",
            ]
            table = [
                (one, f"Note: {one} holds no tileset.json; is this a tileset folder? try {one}/x/y\n",
                 [f"Open {page}"]),
                (empty, f"Note: {empty} holds no tileset.json; octtiles or meshtiles writes one", [f"Open {page}"]),
                (run, "", listing),
                (many, "", [f"{many} holds no tileset.json; open one of the tilesets below it:"] +
                 [f"  {many}/t{k:02d}  {page}t{k:02d}/tileset.json" for k in range(20)] +
                 ["  (more may lie below: only the first 20 found are listed)"]),
                (wide, "", [f"{wide} holds no tileset.json; open one of the tilesets below it:",
                            f"  {wide}/a  {page}a/tileset.json", f"  {wide}/b  {page}b/tileset.json",
                            "  (more may lie below: only the first 200 folders were looked into)"]),
            ]
            for folder, note, lines in table:
                with self.subTest(folder=folder):
                    done = self.serve(folder, "--port", "0")
                    self.assertEqual(done.returncode, 0, done.stderr)
                    if note:
                        self.assertIn(note, done.stderr)
                    else:
                        self.assertNotIn("Note:", done.stderr)
                    port = re.search(r"127\.0\.0\.1:(\d+)/", done.stdout).group(1)
                    expected = "\n".join(lines).replace("PORT", port) + "\nCtrl-C stops the server.\n"
                    self.assertEqual(done.stdout, expected)

    def test_port_taken(self):
        with tempfile.TemporaryDirectory() as top, socket.socket() as holder:
            with open(os.path.join(top, "tileset.json"), "wb") as f:
                f.write(b"{}")
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            done = self.serve(top, "--port", str(port))
            self.assertEqual(done.returncode, 1)
            self.assertIn(f"Error: port {port} on 127.0.0.1 is taken", done.stderr)
            self.assertIn("--port N", done.stderr)
            self.assertNotIn("Traceback", done.stderr)

    def test_port_outside_the_range(self):
        with tempfile.TemporaryDirectory() as top:
            for port, message in (("70000", "--port 70000: a port is a number from 0 to 65535"),
                                  ("-1", "--port -1: a port is a number from 0 to 65535"),
                                  ("http", "argument --port: invalid int value: 'http'")):
                with self.subTest(port=port):
                    done = self.serve(top, "--port", port)
                    self.assertEqual(done.returncode, 2)
                    self.assertIn(message, done.stderr)
                    self.assertNotIn("Traceback", done.stderr)
                    self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    unittest.main()
