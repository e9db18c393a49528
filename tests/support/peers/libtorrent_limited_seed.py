#!/usr/bin/python3
"""Seeds a given .torrent from data on disk, on 127.0.0.1, at a limited upload rate,
and keeps reporting what it did.

Usage: libtorrent_limited_seed.py TORRENT SAVE_DIR STATUS_JSON BYTES_PER_SEC
Once seeding, rewrites STATUS_JSON every 0.1 s:
{"port", "uploaded" (payload bytes sent), "peer_ips" (every peer address seen)}.
Seeds until killed.
"""
import json
import os
import sys
import time

import libtorrent as lt

sys.dont_write_bytecode = True  # no cache files in the source tree
from loopback_session import loopback_session  # noqa: E402

torrent, save_dir, status_path, rate = sys.argv[1:5]
session = loopback_session()
handle = session.add_torrent({"ti": lt.torrent_info(torrent), "save_path": save_dir})
# The per-torrent limit holds for loopback peers too (the session-wide one does not).
handle.set_upload_limit(int(rate))
deadline = time.time() + 30
while handle.status().state != lt.torrent_status.seeding:
    if time.time() > deadline:
        sys.exit("seed never reached seeding state: %s" % handle.status().state)
    time.sleep(0.05)

seen = set()
while True:
    for peer in handle.get_peer_info():
        seen.add(peer.ip[0])
    tmp = status_path + ".tmp"
    with open(tmp, "w") as f:
        json.dump({"port": session.listen_port(), "uploaded": handle.status().total_payload_upload,
                   "peer_ips": sorted(seen)}, f)
    os.rename(tmp, status_path)
    time.sleep(0.1)
