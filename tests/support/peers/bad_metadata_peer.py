#!/usr/bin/python3
"""A hostile peer for magnet tests: it offers the metadata of a torrent and answers
every metadata request with bad pieces.

Usage: bad_metadata_peer.py HOST MODE METADATA_SIZE STATUS_JSON LOG
MODE: "wrong-content" (right lengths, garbage bytes), "wrong-length" (each piece one
byte too long) or "wrong-size" (announces one byte more than the real size and sends
pieces that fit that size); or "given-info", with the path of an info dictionary in
place of METADATA_SIZE, whose bytes it sends as they are (metadata that matches the
info hash but that the client may refuse).
Writes STATUS_JSON ({"port"}) once listening; appends "connect" and "request N"
lines to LOG; serves one link after another until killed.
"""
import json
import os
import socket
import struct
import sys

import libtorrent as lt

PIECE = 16384
OUR_UT_METADATA = 3

host, mode, status_path, log_path = sys.argv[1], sys.argv[2], sys.argv[4], sys.argv[5]
given_info = None
if mode == "given-info":
    with open(sys.argv[3], "rb") as f:
        given_info = f.read()
    real_size = len(given_info)
else:
    real_size = int(sys.argv[3])
size = real_size + 1 if mode == "wrong-size" else real_size


def log(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def send_extended(conn, ext_id, payload):
    body = bytes([20, ext_id]) + payload
    conn.sendall(struct.pack(">I", len(body)) + body)


def piece_bytes(index):
    if given_info is not None:
        return given_info[index * PIECE:(index + 1) * PIECE]
    length = min(PIECE, size - index * PIECE)
    if mode == "wrong-length":
        length += 1
    return bytes((index * 31 + i) % 256 for i in range(length))


def serve(conn):
    hello = read_exactly(conn, 68)
    info_hash = hello[28:48]
    reserved = bytearray(8)
    reserved[5] |= 0x10  # extension protocol
    conn.sendall(bytes([19]) + b"BitTorrent protocol" + bytes(reserved) + info_hash + b"-XX0001-hostilepeer1")
    send_extended(conn, 0, lt.bencode({"m": {"ut_metadata": OUR_UT_METADATA}, "metadata_size": size, "v": "hostile"}))
    remote_ut_metadata = None
    while True:
        length = struct.unpack(">I", read_exactly(conn, 4))[0]
        if length == 0:
            continue
        message = read_exactly(conn, length)
        if message[0] != 20:
            continue
        ext_id, payload = message[1], message[2:]
        if ext_id == 0:
            handshake = lt.bdecode(payload) or {}
            remote_ut_metadata = (handshake.get(b"m") or {}).get(b"ut_metadata")
        elif ext_id == OUR_UT_METADATA and remote_ut_metadata:
            request = lt.bdecode(payload) or {}
            if request.get(b"msg_type") != 0:
                continue
            index = request.get(b"piece")
            log("request %d" % index)
            header = lt.bencode({"msg_type": 1, "piece": index, "total_size": size})
            send_extended(conn, remote_ut_metadata, header + piece_bytes(index))


listener = socket.socket()
listener.bind((host, 0))
listener.listen(8)
tmp = status_path + ".tmp"
with open(tmp, "w") as f:
    json.dump({"port": listener.getsockname()[1]}, f)
os.rename(tmp, status_path)
while True:
    conn, _ = listener.accept()
    log("connect")
    try:
        serve(conn)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()
