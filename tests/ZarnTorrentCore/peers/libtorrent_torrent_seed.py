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

torrent, save_dir, status_path = sys.argv[1:4]
session = lt.session({
    "listen_interfaces": "127.0.0.1:0",
    "enable_dht": False,
    "enable_lsd": False,
    "enable_upnp": False,
    "enable_natpmp": False,
    "enable_incoming_utp": False,
    "enable_outgoing_utp": False,
    "out_enc_policy": int(lt.enc_policy.pe_disabled),
    "in_enc_policy": int(lt.enc_policy.pe_disabled),
    "allow_multiple_connections_per_ip": True,
    "alert_mask": 0,
})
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
