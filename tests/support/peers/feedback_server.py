#!/usr/bin/python3
"""A feedback endpoint that parses each multipart form and answers one receipt case.

Usage: feedback_server.py WORKDIR
Writes WORKDIR/server.json ({"port"}) once it listens. The first path segment names
the answer (see ANSWERS); every request is recorded as WORKDIR/request.json: method,
path, headers, the raw body size and the parts the `email` parser found.
"""
import email.parser
import email.policy
import http.server
import json
import os
import sys

workdir = sys.argv[1]

ANSWERS = {
    "ok": (200, json.dumps({"reference_code": "FB-42", "attachments_count": 7, "message": "Got it"}).encode()),
    "created-text": (201, b"thanks, not json"),
    "empty-message": (200, json.dumps({"message": ""}).encode()),
    "wrong-types": (200, json.dumps({"reference_code": 5, "attachments_count": "2", "message": 3}).encode()),
    "array": (200, b"[1, 2]"),
    "huge": (200, b"x" * (2 * 1024 * 1024)),
    "reject-message": (400, json.dumps({"message": "Email domain refused"}).encode()),
    "reject-empty": (422, json.dumps({"message": ""}).encode()),
    "reject-text": (503, b"<html>down</html>"),
    "redirect": (307, b""),
}


class Endpoint(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        head = "Content-Type: %s\r\n\r\n" % self.headers.get("Content-Type", "")
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head.encode() + body)
        parts = []
        if message.is_multipart():
            for part in message.iter_parts():
                payload = part.get_payload(decode=True) or b""
                parts.append({
                    "name": part.get_param("name", header="content-disposition"),
                    "filename": part.get_filename(),
                    "contentType": part.get("Content-Type"),
                    "value": payload.decode("utf-8", "replace") if part.get_filename() is None else None,
                    "hex": payload.hex() if part.get_filename() is not None else None,
                })
        record = {
            "method": self.command,
            "path": self.path,
            "headers": {k: self.headers.get(k) for k in ("Content-Type", "Accept", "User-Agent")},
            "bodySize": len(body),
            "parts": parts,
            "defects": [str(d) for d in message.defects],
        }
        tmp = os.path.join(workdir, "request.json.tmp")
        with open(tmp, "w") as f:
            json.dump(record, f)
        os.replace(tmp, os.path.join(workdir, "request.json"))

        case = self.path.strip("/").split("/")[0]
        status, answer = ANSWERS.get(case, (404, b"{}"))
        self.send_response(status)
        if status == 307:
            self.send_header("Location", "http://127.0.0.1:9/elsewhere")
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        try:
            self.wfile.write(answer)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Endpoint)
tmp = os.path.join(workdir, "server.json.tmp")
with open(tmp, "w") as f:
    json.dump({"port": server.server_address[1]}, f)
os.replace(tmp, os.path.join(workdir, "server.json"))
server.serve_forever()
