#!/usr/bin/python3
"""Seeds a given .torrent from data already on disk, on 127.0.0.1, for swarm tests.

Usage: libtorrent_torrent_seed.py TORRENT SAVE_DIR STATUS_JSON
Writes STATUS_JSON ({"port"}) once the torrent is seeding, then seeds until killed.
"""
import json
import os
import sys
import time

import libtorrent as lt

sys.dont_write_bytecode = True  # no cache files in the source tree
from loopback_session import loopback_session  # noqa: E402

torrent, save_dir, status_path = sys.argv[1:4]
session = loopback_session()
handle = session.add_torrent({"ti": lt.torrent_info(torrent), "save_path": save_dir})
deadline = time.time() + 30
while handle.status().state != lt.torrent_status.seeding:
    if time.time() > deadline:
        sys.exit("seed never reached seeding state: %s" % handle.status().state)
    time.sleep(0.05)
tmp = status_path + ".tmp"
with open(tmp, "w") as f:
    json.dump({"port": session.listen_port()}, f)
os.rename(tmp, status_path)
while True:
    time.sleep(1)
