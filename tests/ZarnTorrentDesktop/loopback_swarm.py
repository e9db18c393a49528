"""A swarm on loopback for the desktop tests: opentracker serving one torrent and a
python3-libtorrent seed of it, announced before the program starts."""
import json
import os
import subprocess

from desktop_program_test import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "support", "peers")
SYSTEM_PYTHON = "/usr/bin/python3"  # the one that sees python3-libtorrent


def info_hash_of(metainfo):
    return subprocess.run(
        [SYSTEM_PYTHON, "-c", "import libtorrent as lt,sys; print(lt.torrent_info(sys.argv[1]).info_hash())",
         metainfo], capture_output=True, text=True, check=True).stdout.strip()


def serve(desktop, work, metainfo, seed_dir, tracker_port):
    """Starts opentracker on `tracker_port` and a seed of `metainfo` from `seed_dir`, and
    announces the seed. Returns the info hash, or None when the seed never came up or was
    not announced."""
    info_hash = info_hash_of(metainfo)
    # Debian's opentracker serves whitelisted hashes only, reading the list inside its folder.
    tracker_dir = os.path.join(work, "tracker")
    os.makedirs(tracker_dir)
    with open(os.path.join(tracker_dir, "wl.txt"), "w") as f:
        f.write(info_hash + "\n")
    for path, mode in ((work, 0o755), (tracker_dir, 0o755), (os.path.join(tracker_dir, "wl.txt"), 0o644)):
        os.chmod(path, mode)
    argv = ["opentracker", "-i", "127.0.0.1", "-p", str(tracker_port), "-P", str(tracker_port), "-d", tracker_dir]
    if os.geteuid() == 0:
        argv += ["-u", "nobody"]
    desktop.spawn(argv + ["-w", "/wl.txt"])
    status = os.path.join(work, "seed.json")
    desktop.spawn([SYSTEM_PYTHON, os.path.join(PEERS, "libtorrent_torrent_seed.py"), metainfo, seed_dir, status])
    if not wait_for(lambda: os.path.exists(status), limit=120):
        return None
    with open(status) as f:
        seed_port = json.load(f)["port"]
    quoted = "".join("%" + info_hash[i:i + 2] for i in range(0, 40, 2))
    query = (f"http://127.0.0.1:{tracker_port}/announce?info_hash={quoted}&peer_id=-LT2080-seedannounce"
             f"&port={seed_port}&left=0&compact=1")

    def announced():
        done = subprocess.run(["curl", "-s", "--max-time", "5", query], capture_output=True)
        return done.returncode == 0 and b"interval" in done.stdout
    return info_hash if wait_for(announced, limit=60) else None
