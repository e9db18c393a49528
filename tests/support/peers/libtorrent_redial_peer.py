#!/usr/bin/python3
"""A python3-libtorrent leecher that waits to be dialled and, once told to, keeps dialling
back, reporting what came of it. Listens where ZARN_SEED_LISTEN says (say 127.0.0.2:0),
so another peer can tell it by address. Downloads slowly, so it stays a leecher.

Usage: libtorrent_redial_peer.py TORRENT SAVE_DIR STATUS_JSON DIAL_FILE
Once ready, rewrites STATUS_JSON every 0.1 s: {"port", "dials" (connect attempts made),
"connected" (addresses past the handshake now), "connected_while_dialling" (addresses
ever past the handshake once dialling began)}. Dialling begins when DIAL_FILE holds
"ip:port"; a dial is made each second while no peer is connected. Runs until killed.
"""
import json
import os
import sys
import time

import libtorrent as lt

sys.dont_write_bytecode = True  # no cache files in the source tree
from loopback_session import loopback_session  # noqa: E402

torrent, save_dir, status_path, dial_file = sys.argv[1:5]
session = loopback_session()
# Dials leave from the listening address too, so the other side sees who is calling
# (unbound, a dial to 127.0.0.1 would come from 127.0.0.1).
session.apply_settings({"outgoing_interfaces": os.environ.get("ZARN_SEED_LISTEN", "127.0.0.1:0").rpartition(":")[0]})
handle = session.add_torrent({"ti": lt.torrent_info(torrent), "save_path": save_dir})
handle.set_download_limit(2000)
deadline = time.time() + 60
while handle.status().state != lt.torrent_status.downloading:
    if time.time() > deadline:
        sys.exit("never reached the downloading state: %s" % handle.status().state)
    time.sleep(0.05)

NOT_YET = lt.peer_info.connecting | lt.peer_info.handshake
dials = 0
last_dial = 0.0
target = None
seen_while_dialling = set()
while True:
    connected = sorted({"%s:%d" % p.ip for p in handle.get_peer_info() if not p.flags & NOT_YET})
    if target is None and os.path.exists(dial_file):
        with open(dial_file) as f:
            host, _, port = f.read().strip().rpartition(":")
        target = (host, int(port))
    if target is not None:
        seen_while_dialling.update(connected)
        if not connected and time.time() - last_dial >= 1:
            handle.connect_peer(target)
            dials += 1
            last_dial = time.time()
    tmp = status_path + ".tmp"
    with open(tmp, "w") as f:
        json.dump({"port": session.listen_port(), "dials": dials, "connected": connected,
                   "connected_while_dialling": sorted(seen_while_dialling)}, f)
    os.rename(tmp, status_path)
    time.sleep(0.1)
