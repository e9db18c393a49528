#!/usr/bin/python3
"""An HTTP tracker that answers every announce with one peer on 127.0.0.1.

Usage: fixed_tracker.py WORKDIR
Writes WORKDIR/tracker.json ({"port"}) once it listens; the peer's port is read
from WORKDIR/peer-port at each announce (no peer while that file is missing).
"""
import http.server
import json
import os
import socket
import struct
import sys

workdir = sys.argv[1]


class Tracker(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        peers = b""
        try:
            with open(os.path.join(workdir, "peer-port")) as f:
                peers = socket.inet_aton("127.0.0.1") + struct.pack(">H", int(f.read().strip()))
        except (OSError, ValueError):
            pass
        body = b"d8:intervali30e12:min intervali5e5:peers%d:%se" % (len(peers), peers)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Tracker)
tmp = os.path.join(workdir, "tracker.json.tmp")
with open(tmp, "w") as f:
    json.dump({"port": server.server_address[1]}, f)
os.rename(tmp, os.path.join(workdir, "tracker.json"))
server.serve_forever()
