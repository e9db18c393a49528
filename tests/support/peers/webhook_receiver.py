#!/usr/bin/python3
"""A webhook receiver that records every request and answers the status its path names.

Usage: webhook_receiver.py PORT LOGFILE
POST /status/204 answers 204; any other path answers 200; /big answers 200 with 1 MiB.
Each request is appended to LOGFILE as one JSON line: method, path, headers, body, time (seconds since the epoch).
"""
import http.server
import json
import sys
import time

port, log = int(sys.argv[1]), sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        with open(log, "a") as f:
            f.write(json.dumps({"method": "POST", "path": self.path, "headers": dict(self.headers.items()),
                                "body": body, "time": time.time()}) + "\n")
        parts = self.path.strip("/").split("/")
        status = int(parts[1]) if len(parts) == 2 and parts[0] == "status" else 200
        payload = b"x" * (1 << 20) if self.path == "/big" else b""
        self.send_response(status)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if status not in (204, 304):
            self.wfile.write(payload)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
