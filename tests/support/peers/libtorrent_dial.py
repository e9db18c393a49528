#!/usr/bin/python3
"""Dials one peer for a torrent known only by its info hash, for listener tests.

Usage: libtorrent_dial.py WORKDIR INFO_HASH_HEX PORT
Connects to 127.0.0.1:PORT and keeps the session running until killed.
"""
import os
import sys
import time

import libtorrent as lt

sys.dont_write_bytecode = True  # no cache files in the source tree
from loopback_session import loopback_session  # noqa: E402

workdir, info_hash, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
save_path = os.path.join(workdir, "libtorrent")
os.makedirs(save_path, exist_ok=True)

session = loopback_session()
params = lt.parse_magnet_uri("magnet:?xt=urn:btih:" + info_hash)
params.save_path = save_path
handle = session.add_torrent(params)

# Dial again now and then: the first attempt may come before the torrent is started.
while True:
    handle.connect_peer(("127.0.0.1", port))
    time.sleep(2)
