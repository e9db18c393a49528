#!/usr/bin/python3
"""Stand-ins for the servers the AI client and registry talk to, on 127.0.0.1.

Usage: ai_servers.py WORKDIR
Writes WORKDIR/server.json ({"port"}) once it listens. The first path segment names
the scenario (see the handlers); the rest is the path the client built (/api/tags,
/v1/models, /api/chat, /v1/chat/completions, /v1/ai/chat/completions, /models.json).
Every request is appended to WORKDIR/requests.jsonl (scenario, method, path, headers,
body parsed as JSON when it is); streaming scenarios append "held" and "disconnected"
events to WORKDIR/events.jsonl. The "hold" scenario waits for WORKDIR/release.
"""
import http.server
import json
import os
import sys
import threading
import time

workdir = sys.argv[1]
lock = threading.Lock()


def append(name, record):
    with lock:
        with open(os.path.join(workdir, name), "a") as f:
            f.write(json.dumps(record) + "\n")


def sse(obj):
    return ("data: " + json.dumps(obj) + "\n\n").encode()


def delta(text):
    return {"choices": [{"delta": {"content": text}}]}


TAGS = {
    "models": [
        {"name": "llama3.2:latest", "size": 2019393189, "digest": "a80c4f17acd5"},
        {"name": "", "size": 1},
        {"name": "mystery:1b", "size": "big"},
        {"name": "qwen2.5"},
    ]
}
LMSTUDIO = {"object": "list", "data": [{"id": "qwen2.5-7b-instruct"}, {"id": ""}, {"id": "phi-4", "object": "model"}]}

ERRORS = {
    "402-budget": (402, json.dumps({"error": {"code": "APP_BUDGET_EXCEEDED", "message": "Daily cap", "app": "Notes"}})),
    "402-text": (402, "quota: app_budget_exceeded for today"),
    "402-payment": (402, json.dumps({"error": "payment_required"})),
    "500-long": (500, json.dumps({"message": "é" * 1000}, ensure_ascii=False)),
    "503-empty": (503, ""),
    "401-big": (401, json.dumps({"message": "a" * 19985})),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def scenario(self):
        parts = self.path.split("/", 2)
        return parts[1] if len(parts) > 1 else ""

    def record(self, body=None):
        parsed = None
        if body:
            try:
                parsed = json.loads(body)
            except ValueError:
                parsed = body.decode("utf-8", "replace")
        append("requests.jsonl", {"scenario": self.scenario(), "method": self.command, "path": self.path,
                                  "headers": {k: v for k, v in self.headers.items()}, "body": parsed})

    def answer(self, status, body, content_type="application/json", headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def start_stream(self, content_type, headers=()):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()

    def send_piece(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def do_GET(self):
        self.record()
        s = self.scenario()
        if s in ("ollama", "both") and self.path.endswith("/api/tags"):
            return self.answer(200, json.dumps(TAGS))
        if s in ("lmstudio", "both") and self.path.endswith("/v1/models"):
            return self.answer(200, json.dumps(LMSTUDIO))
        if s == "ollama-mixed":
            return self.answer(200, json.dumps({"models": [{"name": "good"}, 5]}))
        if s == "lmstudio-mixed":
            return self.answer(200, json.dumps({"data": [{"id": "good"}, "bad"]}))
        if s == "huge":
            entries = [{"name": "m%06d" % i, "size": i} for i in range(40000)]
            return self.answer(200, json.dumps({"models": entries, "data": [{"id": "x"}]}))
        if s == "slow":
            time.sleep(4)
            return self.answer(200, json.dumps(TAGS if "tags" in self.path else LMSTUDIO))
        if s == "stall":
            time.sleep(9)
            with open(os.path.join(workdir, "catalog.json"), "rb") as f:
                return self.answer(200, f.read())
        self.answer(404, "{}")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.record(body)
        request = json.loads(body) if body else {}
        stream = request.get("stream") is True
        s = self.scenario()
        if s in ERRORS:
            status, text = ERRORS[s]
            return self.answer(status, text, "application/json" if text.startswith("{") else "text/plain")
        try:
            if s == "ollama":
                return self.ollama(stream)
            if s == "openai":
                return self.openai(stream)
            if s == "gateway":
                return self.gateway(stream, {"available_micros": "2500000"})
            if s == "gateway-inf":
                return self.gateway(stream, {"available_usd": "inf", "credits_available": 3})
            if s == "gateway-parts":
                return self.answer(200, json.dumps({"choices": [{"message": {"content": [
                    {"type": "text", "text": "a"}, {"type": "image"}, {"type": "text", "text": "b"}]}}]}))
            if s == "ollama-empty":
                return self.answer(200, json.dumps({"message": {"role": "assistant", "content": ""}}))
            if s == "empty-object":
                return self.answer(200, "{}")
            if s == "hold":
                return self.hold()
            if s == "endless":
                return self.endless()
            if s == "longline":
                self.start_stream("text/event-stream")
                self.send_piece(b"data: " + b"x" * (2 * 1024 * 1024) + b"\n")
                self.send_piece(sse(delta("ok")))
                self.send_piece(b"data: [DONE]\n\n")
                return
            if s == "huge":
                return self.huge()
        except (BrokenPipeError, ConnectionResetError):
            append("events.jsonl", {"event": "disconnected", "scenario": s})
            return
        self.answer(404, "{}")

    def ollama(self, stream):
        if not stream:
            return self.answer(200, json.dumps({"message": {"role": "assistant", "content": "  Hello there \n"},
                                                "done": True}))
        self.start_stream("application/x-ndjson")
        for line in [{"message": {"content": "Hel"}, "done": False}, "not json", [1, 2],
                     {"message": {"content": "lo"}, "done": False}, {"message": {"content": ""}, "done": True},
                     {"message": {"content": "AFTER"}, "done": False}]:
            self.send_piece((line if isinstance(line, str) else json.dumps(line)).encode() + b"\n")

    def openai(self, stream):
        if not stream:
            return self.answer(200, json.dumps({"choices": [{"message": {"role": "assistant", "content": " hi "}}]}))
        self.start_stream("text/event-stream")
        self.send_piece(b": keep-alive\n\nevent: message\n")
        self.send_piece(sse(delta("Hel")))
        self.send_piece(sse({"choices": [{"delta": {"role": "assistant"}}]}))
        self.send_piece(b"data: [DONE]\n\n")
        self.send_piece(sse(delta("AFTER")))

    def gateway(self, stream, billing):
        headers = [("X-Brimly-Available-Usd", "9.5"), ("X-Brimly-Credits-Available", "7")]
        if not stream:
            return self.answer(200, json.dumps({"choices": [{"message": {"content": "ok"}}], "halvorn_billing": billing}),
                               headers=headers)
        self.start_stream("text/event-stream", headers)
        self.send_piece(sse(delta("A")))
        self.send_piece(b"retry: 100\nid: 4\n")
        self.send_piece(("data:" + json.dumps({"choices": [{"delta": {"content": "B"}}], "halvorn_billing": billing})
                         + "\n\n").encode())
        self.send_piece(b"data: [DONE]\n\n")

    def hold(self):
        self.start_stream("text/event-stream")
        self.send_piece(sse(delta("Hel")))
        append("events.jsonl", {"event": "held", "scenario": "hold"})
        release = os.path.join(workdir, "release")
        deadline = time.time() + 30
        while not os.path.exists(release) and time.time() < deadline:
            time.sleep(0.02)
        self.send_piece(sse(delta("lo")))
        self.send_piece(b"data: [DONE]\n\n")

    def endless(self):
        self.start_stream("text/event-stream", [("X-Brimly-Credits-Available", "7")])
        deadline = time.time() + 60
        n = 0
        while time.time() < deadline:
            self.send_piece(sse({"choices": [{"delta": {"content": "tick%d " % n}}],
                                 "halvorn_billing": {"available_usd": 1}}))
            n += 1
            time.sleep(0.02)
        append("events.jsonl", {"event": "finished", "scenario": "endless"})

    def huge(self):
        # A one-shot answer of 2 GiB, close-delimited, sent until the client hangs up.
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.end_headers()
        chunk = b" " * (1024 * 1024)
        sent = 0
        try:
            while sent < 2 * 1024 * 1024 * 1024:
                self.wfile.write(chunk)
                sent += len(chunk)
        finally:
            append("events.jsonl", {"event": "disconnected" if sent < 2 * 1024 ** 3 else "finished",
                                    "scenario": "huge", "sent": sent})


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(os.path.join(workdir, "server.json.tmp"), "w") as f:
    json.dump({"port": server.server_address[1]}, f)
os.rename(os.path.join(workdir, "server.json.tmp"), os.path.join(workdir, "server.json"))
server.serve_forever()
