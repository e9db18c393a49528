#!/usr/bin/python3
"""Makes a v1+v2 ("hybrid") .torrent of a folder with python3-libtorrent, whose v1 file
list aligns every file to a piece with padding entries (attr "p", under ".pad/").

Usage: make_hybrid_torrent.py PARENT_DIR NAME OUT_TORRENT PIECE_LENGTH [WEB_SEED_URL]
"""
import os
import sys

import libtorrent as lt

parent, name, out, piece_length = sys.argv[1:5]
files = lt.file_storage()
lt.add_files(files, os.path.join(parent, name))
creator = lt.create_torrent(files, int(piece_length))  # no flags: v1 and v2 together
for url in sys.argv[5:]:
    creator.add_url_seed(url)
lt.set_piece_hashes(creator, parent)
with open(out + ".tmp", "wb") as f:
    f.write(lt.bencode(creator.generate()))
os.rename(out + ".tmp", out)
