#!/usr/bin/python3
"""An HTTP tracker whose answers a test can hold back: while HOLD_FILE exists, each
announce waits (up to two minutes) before it is answered with no peers.

Usage: held_tracker.py STATUS_JSON HOLD_FILE
Writes STATUS_JSON ({"port", "announces"}) once it listens and after each announce answered.
"""
import http.server
import json
import os
import socketserver
import sys
import time

status_path, hold_file = sys.argv[1:3]
answered = 0


def write_status(port):
    tmp = status_path + ".tmp"
    with open(tmp, "w") as f:
        json.dump({"port": port, "announces": answered}, f)
    os.rename(tmp, status_path)


class Tracker(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        global answered
        end = time.monotonic() + 120
        while os.path.exists(hold_file) and time.monotonic() < end:
            time.sleep(0.05)
        body = b"d8:completei0e10:incompletei0e8:intervali1800e5:peers0:e"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        answered += 1
        write_status(self.server.server_address[1])

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Tracker)
write_status(server.server_address[1])
server.serve_forever()
