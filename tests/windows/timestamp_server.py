#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""An RFC 3161 time-stamp server on 127.0.0.1 for the signing test: `openssl ts -reply` answers each
POST of an application/timestamp-query. Prints its port on the first line, serves until its standard
input ends (the test that started it ended) or for LIFETIME seconds at most, whichever comes first.
Usage: timestamp_server.py OPENSSL_TS_CONFIG LIFETIME"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

config, lifetime = sys.argv[1], float(sys.argv[2])


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.headers.get("Content-Type") != "application/timestamp-query":
            self.send_error(415, "expected application/timestamp-query")
            return
        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "query"), "wb") as f:
                f.write(query)
            answer = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile",
                                     os.path.join(scratch, "query"), "-out",
                                     os.path.join(scratch, "reply")],
                                    cwd=os.path.dirname(os.path.abspath(config)),
                                    capture_output=True)
            if answer.returncode != 0:
                self.send_error(500, answer.stderr.decode(errors="replace")[:200])
                return
            with open(os.path.join(scratch, "reply"), "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, format, *args):
        sys.stderr.write("timestamp server: " + format % args + "\n")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), server.shutdown()), daemon=True).start()
timer = threading.Timer(lifetime, server.shutdown)
timer.daemon = True
timer.start()
server.serve_forever()
