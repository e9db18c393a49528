#!/usr/bin/env python3
"""The desktop program's shell as a user meets it, under Xvfb with openbox on a private
session bus: a real download from a python3-libtorrent seed on loopback ends in the
launcher's urgent flash and one removal of the live tile; the carousel of remaining
downloads is checked on the window's pixels, and its texts through AT-SPI."""
import ctypes
import os
import re
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_program_test import CLI, PROGRAM, Desktop, exits, wait_for  # noqa: E402

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "peers")
GENERAL_START = (26, 209, 158)  # the general category's first colour
# Stops one thread with a tracer's interrupt and keeps it stopped; reaps it once its
# process ends (a traced thread's end waits for its tracer).
TRACER = """
import ctypes, os, sys
tid = int(sys.argv[1])
libc = ctypes.CDLL("libc.so.6", use_errno=True)
if libc.ptrace(0x4206, tid, None, None) != 0 or libc.ptrace(0x4207, tid, None, None) != 0:
    print(os.strerror(ctypes.get_errno()), flush=True)
    sys.exit(0)
print("stopped", flush=True)
while True:
    try:
        _, status = os.waitpid(tid, 0x40000000)
    except ChildProcessError:
        break
    if os.WIFEXITED(status) or os.WIFSIGNALED(status):
        break
"""
ATSPI_BUS = "/usr/libexec/at-spi-bus-launcher"
URGENT_ON = re.compile(r'string "urgent"\s+variant\s+boolean true')
URGENT_OFF = re.compile(r'string "urgent"\s+variant\s+boolean false')


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DeletionWatch:
    """Counts removals of one file name in a folder (inotify), so "once" is checked, not
    guessed from polls."""

    IN_DELETE = 0x200
    IN_MOVED_FROM = 0x40
    IN_NONBLOCK = 0o4000

    def __init__(self, folder, name):
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK)
        os.makedirs(folder, exist_ok=True)
        self.libc.inotify_add_watch(self.fd, folder.encode(), self.IN_DELETE | self.IN_MOVED_FROM)
        self.name = name.encode()
        self.count = 0

    def removals(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.count
            offset = 0
            while offset < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
                if name == self.name:
                    self.count += 1
                offset += 16 + length

    def close(self):
        os.close(self.fd)


def image_of(desktop, window):
    """The window's pixels as rows of (r, g, b)."""
    out = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"], env=desktop.env,
                         capture_output=True).stdout
    geometry = dict(line.split("=") for line in desktop.x("xdotool", "getwindowgeometry", "--shell", window).stdout.split())
    width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
    if len(out) < width * height * 3:
        return None
    return [[tuple(out[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]


def close_to(colour, wanted, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def capsule_runs(image):
    """Runs of 14 to 18 pixels of the category's colour on one line, as (x, y): the carousel's
    active page-indicator capsule is one of them (the progress fill at 0 % has no width), the
    cards' pills and badges of the same colour may be others."""
    runs = set()
    if not image:
        return runs
    for y, row in enumerate(image):
        run = 0
        for x, colour in enumerate(row + [(0, 0, 0)]):
            if close_to(colour, GENERAL_START):
                run += 1
                continue
            if 14 <= run <= 18:
                runs.add((x - run, y))
            run = 0
    return runs


def moved_capsule(before, after):
    """The capsule that moved along its line between two grabs: a run of `after` on a line of
    `before`, not where any run of `before` was and within 40 pixels of one. Still things
    (pills, badges) are in both grabs and never count."""
    for x, y in sorted(after - before):
        if any(y0 == y and x0 != x and abs(x0 - x) < 40 for x0, y0 in before):
            return x, y
    return None


def knob_pixels(image, y):
    """White pixels of the slide's knob on the lines around y."""
    return sum(1 for line in image[max(0, y - 8):y + 8] for colour in line if min(colour) >= 245)


@unittest.skipUnless(PROGRAM and CLI and os.path.exists("/usr/bin/Xvfb"), "the desktop tools are not installed")
class ShellViewsTests(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()

    def tearDown(self):
        self.desktop.close()

    def start(self):
        program = self.desktop.launch()
        window = wait_for(self.desktop.window)
        if window is None:
            with open(os.path.join(self.desktop.dir, "program.log")) as f:
                self.fail("the main window never showed: " + f.read()[-3000:])
        return program, window

    def launcher_log(self):
        with open(self.desktop.launcher_log) as f:
            return f.read()

    def test_a_finished_download_flashes_urgent_and_removes_the_live_tile_once(self):
        d = self.desktop
        port = free_port()
        d.write_settings({"enableDHT": False, "enableLSD": False, "enableNATPMP": False, "enableUPnP": False,
                          "listenPort": port})
        seed_dir = os.path.join(d.dir, "seed")
        os.makedirs(seed_dir)
        payload = os.path.join(seed_dir, "finished.bin")
        with open(payload, "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024))
        metainfo = os.path.join(d.dir, "finished.torrent")
        subprocess.run(["mktorrent", "-l", "16", "-a", "http://127.0.0.1:9/announce", "-o", metainfo, payload], check=True, capture_output=True)
        downloads = os.path.join(d.dir, "downloads")
        os.makedirs(downloads)
        subprocess.run([CLI, "add", metainfo, "--save-dir", downloads], env=d.env, check=True, capture_output=True)
        watch = DeletionWatch(os.path.dirname(d.live_tile()), os.path.basename(d.live_tile()))
        self.addCleanup(watch.close)

        program, window = self.start()
        # Downloading with no peer yet: the live tile is there and the launcher shows progress.
        self.assertTrue(wait_for(lambda: os.path.exists(d.live_tile())))
        self.assertTrue(wait_for(lambda: '"progress-visible"' in self.launcher_log()))

        status = os.path.join(d.dir, "seed-status")
        os.makedirs(status)
        seed = d.spawn(["/usr/bin/python3", os.path.join(PEERS, "libtorrent_peer.py"), "seed", metainfo, seed_dir,
                        status, str(port)])
        self.assertTrue(wait_for(lambda: seed.poll() is not None or os.path.exists(os.path.join(status, "ready.json"))))
        self.assertIsNone(seed.poll())

        # Finished: the launcher flashes urgent, then the flash ends.
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(downloads, "finished.bin"))
                                 and os.path.getsize(os.path.join(downloads, "finished.bin")) == 3 * 1024 * 1024))
        self.assertTrue(wait_for(lambda: URGENT_ON.search(self.launcher_log())), "no urgent flash on the launcher")
        self.assertTrue(wait_for(lambda: URGENT_OFF.search(self.launcher_log(), URGENT_ON.search(self.launcher_log()).end())))
        # The live tile went away exactly once and stays away while the program runs on.
        self.assertTrue(wait_for(lambda: watch.removals() >= 1))
        self.assertFalse(os.path.exists(d.live_tile()))
        # Later snapshots (polled every few seconds) neither bring it back nor remove it again.
        published = len(self.launcher_log())
        wait_for(lambda: False, limit=8)
        self.assertEqual(watch.removals(), 1)
        self.assertFalse(os.path.exists(d.live_tile()))
        self.assertIsNone(program.poll())
        self.assertGreaterEqual(len(self.launcher_log()), published)

        program.send_signal(15)
        self.assertEqual(exits(program), 0)
        self.assertEqual(watch.removals(), 1)

    def test_carousel_draws_the_active_slide_and_advances(self):
        d = self.desktop
        d.add_torrents(3)
        program, window = self.start()
        first = wait_for(lambda: capsule_runs(image_of(d, window)) or None)
        self.assertIsNotNone(first, "no carousel with a page indicator")
        # Every 3.5 s the next slide: the active capsule moves along the indicator.
        moved = wait_for(lambda: moved_capsule(first, capsule_runs(image_of(d, window))), step=0.5)
        self.assertIsNotNone(moved, "the carousel never advanced")
        # The knob of the shown slide: a white circle on the carousel's line.
        self.assertGreater(knob_pixels(image_of(d, window), moved[1]), 10)
        self.assertIsNone(program.poll())

    @unittest.skipUnless(os.path.exists(ATSPI_BUS), "no AT-SPI bus launcher")
    def test_carousel_and_tray_read_through_atspi(self):
        d = self.desktop
        d.spawn([ATSPI_BUS, "--launch-immediately"])
        d.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        d.add_torrents(2)
        program, window = self.start()

        def tree():
            out = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                   "atspi_tree.py"), "ZarnTorrent"],
                                 env=d.env, capture_output=True, text=True, timeout=120).stdout
            rows = [line.lstrip(" ").split("\t") for line in out.splitlines() if line.strip()]
            return [tuple((row + ["", "", ""])[:3]) for row in rows]

        def shown_slide(lines):
            names = [name for role, name, showing in lines
                     if role == "push button" and name.startswith("payload") and showing]
            return names[0] if len(names) == 1 else None

        # Read between two slides' moves: one of them showing.
        lines = wait_for(lambda: (lambda t: t if shown_slide(t) and any(n.startswith("2 left · ") for _, n, s in t if s)
                                  else None)(tree()), step=1)
        self.assertIsNotNone(lines, "the carousel was not readable")
        self.assertIn(("frame", "ZarnTorrent — by Halvorn", "showing"), lines)
        for name in ("Previous remaining download", "Next remaining download"):
            self.assertIn(("push button", name, "showing"), lines)
        counters = [n for role, n, s in lines if role == "label" and re.fullmatch(r"[12]/2", n)]
        self.assertEqual(len(counters), 1, lines)
        first = shown_slide(lines)
        self.assertIsNotNone(first, lines)
        # The tray panel is built (hidden until its icon is clicked) with its named buttons.
        self.assertIn(("push button", "Toggle Turtle Mode", ""), lines)
        self.assertIn(("push button", "Open Studio", ""), lines)

        # The advance shows the other download and counts on. A walk of the tree takes seconds
        # on a loaded machine, long enough for a slide to move while it reads, so a read that
        # caught the slide and its counter at different moments is read again.
        def counter(lines):
            return [n for r, n, s in lines if r == "label" and re.fullmatch(r"[12]/2", n)]

        later = wait_for(lambda: (lambda t: t if shown_slide(t) not in (None, first) and counter(t) not in ([], counters)
                                  else None)(tree()), step=1)
        self.assertIsNotNone(later, "the carousel never advanced with its counter")
        self.assertIsNone(program.poll())

    def test_a_stuck_engine_does_not_hold_the_quit(self):
        d = self.desktop
        d.add_torrents(1)
        program, window = self.start()
        self.assertTrue(wait_for(lambda: os.path.exists(d.live_tile())))
        # The engine's thread is stopped where it stands (a tracer's interrupt): its
        # shutdown, and the race against it, never run.
        engine = wait_for(lambda: engine_thread(program.pid))
        self.assertIsNotNone(engine, "no engine thread")
        tracer = d.spawn(["/usr/bin/python3", "-c", TRACER, str(engine)], stdout=subprocess.PIPE)
        said = tracer.stdout.readline().decode().strip()
        if said != "stopped":
            self.skipTest("the thread could not be traced: " + said)
        self.assertTrue(wait_for(lambda: thread_state(program.pid, engine) == "t"))

        program.send_signal(15)
        # It ends anyway, with success, and leaves no live tile behind.
        self.assertEqual(exits(program), 0)
        self.assertFalse(os.path.exists(d.live_tile()))


def engine_thread(pid):
    """The id of the engine's thread (named "zarn-engine"), or None."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() == "zarn-engine":
                    return int(tid)
        except OSError:
            pass
    return None


def thread_state(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


if __name__ == "__main__":
    unittest.main(verbosity=2)
