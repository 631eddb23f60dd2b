"""A loopback file server for the model download tests.

Serves the files of a folder with byte ranges ("Range: bytes=N-" or "N-M") and
logs every request as "<path> <range or ->" into a log file. Two path prefixes
misbehave on purpose:
  /norange/<name>  ignores Range and always sends the whole file with 200;
  /cut<tag>/<n>/<name>  announces the whole rest but closes after n bytes,
                   once; later requests for the same path get 404.
Usage: range_server.py <folder> <log file> <port file>; the port is written
once the socket listens.
"""
import http.server
import os
import re
import sys
import threading

root, log_path, port_path = sys.argv[1:4]
cut_done = set()
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        rng = self.headers.get("Range")
        with lock, open(log_path, "a") as log:
            log.write(f"{self.path} {rng or '-'}\n")
        path = self.path
        honour_range, cut = True, None
        if path.startswith("/norange/"):
            path, honour_range = path[len("/norange"):], False
        m = re.match(r"^/cut[^/]*/(\d+)(/.*)$", path)
        if m:
            with lock:
                if self.path in cut_done:
                    return self.send_error(404)
                cut_done.add(self.path)
            cut, path = int(m.group(1)), m.group(2)
        name = path.lstrip("/")
        file = os.path.join(root, name)
        if "/" in name or not os.path.isfile(file):
            return self.send_error(404)
        data = open(file, "rb").read()
        start = 0
        if rng and honour_range:
            m = re.match(r"^bytes=(\d+)-(\d*)$", rng)
            if not m:
                return self.send_error(400)
            start = int(m.group(1))
            end = int(m.group(2)) if m.group(2) else len(data) - 1
            if start >= len(data):
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{len(data)}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = data[start:end + 1]
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{start + len(body) - 1}/{len(data)}")
        else:
            body = data
            self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes" if honour_range else "none")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body if cut is None else body[:cut])
        self.wfile.flush()
        if cut is not None:
            self.close_connection = True


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_path + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_path + ".tmp", port_path)
server.serve_forever()
