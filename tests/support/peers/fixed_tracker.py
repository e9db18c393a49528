#!/usr/bin/python3
"""An HTTP tracker that answers every announce with one peer on 127.0.0.1.

Usage: fixed_tracker.py WORKDIR [FILLER]
Writes WORKDIR/tracker.json ({"port"}) once it listens; the peer's port is read
from WORKDIR/peer-port at each announce (no peer while that file is missing).
ZARN_TRACKER_ADDRESS moves both the tracker and the peer it lists off 127.0.0.1.
With FILLER, that many more compact entries follow the peer, as a hostile tracker
would send: addresses in 200.0.0.0/8 (unreachable in a test's namespace), each
listed twice.
"""
import http.server
import json
import os
import socket
import struct
import sys

workdir = sys.argv[1]
filler_count = int(sys.argv[2]) if len(sys.argv) > 2 else 0
address = os.environ.get("ZARN_TRACKER_ADDRESS", "127.0.0.1")
distinct = max(1, (filler_count + 1) // 2)
filler = b"".join(struct.pack(">BBBBH", 200, (i >> 16) & 255, (i >> 8) & 255, i & 255, 6881)
                  for i in (n % distinct for n in range(filler_count)))


class Tracker(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        peers = b""
        try:
            with open(os.path.join(workdir, "peer-port")) as f:
                peers = socket.inet_aton(address) + struct.pack(">H", int(f.read().strip()))
        except (OSError, ValueError):
            pass
        peers += filler
        body = b"d8:intervali30e12:min intervali5e5:peers%d:%se" % (len(peers), peers)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer((address, 0), Tracker)
tmp = os.path.join(workdir, "tracker.json.tmp")
with open(tmp, "w") as f:
    json.dump({"port": server.server_address[1]}, f)
os.rename(tmp, os.path.join(workdir, "tracker.json"))
server.serve_forever()
