#!/usr/bin/python3
"""Runs python3-libtorrent as one side of a transfer of a given .torrent on 127.0.0.1.

Usage: libtorrent_peer.py seed|leech TORRENT SAVE_DIR STATUS_DIR [DIAL_PORT]
Writes STATUS_DIR/ready.json ({"port"}) once the torrent is ready for peers, and
STATUS_DIR/done.json when a leech has every piece. With DIAL_PORT it keeps dialling
127.0.0.1:DIAL_PORT until connected. Runs until killed.
"""
import json
import os
import sys
import time

import libtorrent as lt

sys.dont_write_bytecode = True  # no cache files in the source tree
from loopback_session import loopback_session  # noqa: E402

mode, torrent_path, save_dir, status_dir = sys.argv[1:5]
dial_port = int(sys.argv[5]) if len(sys.argv) > 5 else None


def write_status(name, value):
    tmp = os.path.join(status_dir, name + ".tmp")
    with open(tmp, "w") as f:
        json.dump(value, f)
    os.rename(tmp, os.path.join(status_dir, name))


session = loopback_session()
info = lt.torrent_info(torrent_path)
handle = session.add_torrent({"ti": info, "save_path": save_dir})

# Peers are turned away while the torrent still checks its files.
wanted = lt.torrent_status.seeding if mode == "seed" else lt.torrent_status.downloading
deadline = time.time() + 60
while handle.status().state != wanted:
    if time.time() > deadline:
        sys.exit("never reached state %s" % wanted)
    time.sleep(0.05)
write_status("ready.json", {"port": session.listen_port()})

last_dial = 0.0
while True:
    if dial_port and handle.status().num_peers == 0 and time.time() - last_dial > 2:
        handle.connect_peer(("127.0.0.1", dial_port))
        last_dial = time.time()
    if mode == "leech" and handle.status().is_seeding:
        write_status("done.json", {"pieces": info.num_pieces()})
        mode = "done"
    time.sleep(0.1)
