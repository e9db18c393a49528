#!/usr/bin/python3
"""Seeds one small generated file on 127.0.0.1 for wire interop tests.

Usage: libtorrent_seed.py WORKDIR
Writes WORKDIR/seed.json ({"port", "info_hash", "metadata_size", "piece_length"})
once the torrent is seeding, then keeps seeding until killed.
"""
import json
import os
import sys
import time

import libtorrent as lt

sys.dont_write_bytecode = True  # no cache files in the source tree
from loopback_session import loopback_session  # noqa: E402

workdir = sys.argv[1]
data_dir = os.path.join(workdir, "data")
os.makedirs(data_dir, exist_ok=True)
path = os.path.join(data_dir, "payload.bin")
with open(path, "wb") as f:
    # Deterministic content the test can recompute: byte i is i * 7 mod 251.
    f.write(bytes((i * 7) % 251 for i in range(100_000)))

fs = lt.file_storage()
lt.add_files(fs, path)
# Version 1 only: a hybrid torrent is addressed by its truncated SHA-256 hash.
ct = lt.create_torrent(fs, 16384, flags=lt.create_torrent.v1_only)
lt.set_piece_hashes(ct, data_dir)
generated = ct.generate()
info = lt.torrent_info(lt.bdecode(lt.bencode(generated)))

session = loopback_session()
handle = session.add_torrent({"ti": info, "save_path": data_dir})

deadline = time.time() + 30
while handle.status().state != lt.torrent_status.seeding:
    if time.time() > deadline:
        sys.exit("seed never reached seeding state")
    time.sleep(0.05)

status = {
    "port": session.listen_port(),
    "info_hash": str(info.info_hashes().v1),
    "metadata_size": len(lt.bencode(generated[b"info"])),
    "piece_length": info.piece_length(),
    "total_size": info.total_size(),
}
tmp = os.path.join(workdir, "seed.json.tmp")
with open(tmp, "w") as f:
    json.dump(status, f)
os.rename(tmp, os.path.join(workdir, "seed.json"))

while True:
    time.sleep(1)
