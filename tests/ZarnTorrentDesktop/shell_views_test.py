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


def active_dot(image):
    """The active page-indicator capsule: a run of 14 to 18 pixels of the category's colour
    on one line (the progress fill at 0 % has no width). Its (x, y), or None."""
    if not image:
        return None
    for y, row in enumerate(image):
        run = 0
        for x, colour in enumerate(row + [(0, 0, 0)]):
            if close_to(colour, GENERAL_START):
                run += 1
                continue
            if 14 <= run <= 18:
                return x - run, y
            run = 0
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
        first = wait_for(lambda: active_dot(image_of(d, window)))
        self.assertIsNotNone(first, "no carousel with a page indicator")
        image = image_of(d, window)
        # The knob of the shown slide: a white circle on the carousel's line.
        self.assertGreater(knob_pixels(image, first[1]), 10)
        # Every 3.5 s the next slide: the active capsule moves along the indicator.
        moved = wait_for(lambda: (lambda dot: dot if dot and dot[1] == first[1] and dot[0] != first[0] else None)(
            active_dot(image_of(d, window))), step=0.5)
        self.assertIsNotNone(moved, "the carousel never advanced")
        self.assertLess(abs(moved[0] - first[0]), 40)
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

        # The advance shows the other download and counts on.
        later = wait_for(lambda: (lambda t: t if shown_slide(t) not in (None, first) else None)(tree()), step=1)
        self.assertIsNotNone(later, "the carousel never advanced")
        self.assertNotEqual([n for r, n, s in later if r == "label" and re.fullmatch(r"[12]/2", n)], counters)
        self.assertIsNone(program.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
