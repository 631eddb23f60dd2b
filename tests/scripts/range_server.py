"""A loopback file server for the model download tests.

Serves the files of a folder with byte ranges ("Range: bytes=N-" or "N-M") and
logs every request as "<path> <range or ->" into a log file. Some path
prefixes misbehave on purpose:
  /norange/<name>  ignores Range and always sends the whole file with 200;
  /cut<tag>/<n>/<name>  announces the whole rest but closes after n bytes,
                   once; later requests for the same path get 404;
  /endless/<name>  sends the file and then zeros without a length, up to
                   64 MiB (a bound, so that a client without a limit ends);
  /trickle/<name>  announces the file but sends 5 bytes a second, 150 bytes at
                   most (then closes, so that a client without a limit ends);
  /hang/<name>     announces the file and sends nothing for 10 minutes.
Usage: range_server.py <folder> <log file> <port file>; the port is written
once the socket listens.
"""
import http.server
import os
import re
import sys
import threading
import time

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
        endless = trickle = False
        if path.startswith("/hang/"):
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(600)
            return
        if path.startswith("/endless/"):
            path, honour_range, endless = path[len("/endless"):], False, True
        elif path.startswith("/trickle/"):
            path, honour_range, trickle = path[len("/trickle"):], False, True
        name = path.lstrip("/")
        file = os.path.join(root, name)
        if "/" in name or not os.path.isfile(file):
            return self.send_error(404)
        data = open(file, "rb").read()
        if endless or trickle:
            return self.misbehave(data, endless)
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

    def misbehave(self, data, endless):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if not endless:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.close_connection = True
        try:
            if endless:
                self.wfile.write(data)
                zeros = bytes(65536)
                for _ in range(1024):
                    self.wfile.write(zeros)
            else:
                for i in range(min(150, len(data))):
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(0.2)
        except (BrokenPipeError, ConnectionResetError):
            pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_path + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_path + ".tmp", port_path)
server.serve_forever()
