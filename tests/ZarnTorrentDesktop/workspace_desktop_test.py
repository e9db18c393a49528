#!/usr/bin/env python3
"""The main window's workspace as a user meets it, on the real engine under Xvfb and a
private session bus: controls read over AT-SPI, a magnet typed into the quick capture bar
downloaded from a python3-libtorrent seed found through opentracker, a double click
revealing through the FileManager1 stand-in, and remove with its files."""
import json
import os
import shutil
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import loopback_swarm  # noqa: E402
from desktop_program_test import CLI, PROGRAM, Desktop, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "support", "peers")
SYSTEM_PYTHON = "/usr/bin/python3"  # the one that sees python3-pyatspi and python3-dbus
DRAG_SOURCE = os.environ.get("ZARN_DRAG_SOURCE")
DROP_HINT = "Drop magnet link, .torrent, .zarnplugin, or qBittorrent .py plugin"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Workspace(Desktop):
    APPLICATION = "ZarnTorrent"  # the accessible application whose objects are read

    def __init__(self):
        super().__init__()
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.env["QT_ACCESSIBILITY"] = "1"

    SHOWING_ONLY = False  # whether objects() reads only what shows (much faster on a large tree)

    def objects(self):
        """Every accessible object of the program (or every showing one, see SHOWING_ONLY): role,
        name, whether shown, and its box."""
        argv = [SYSTEM_PYTHON, os.path.join(HERE, "atspi_names.py"), self.APPLICATION]
        out = subprocess.run(argv + (["--showing"] if self.SHOWING_ONLY else []), env=self.env,
                             capture_output=True, text=True, timeout=120)
        return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]

    def find(self, name, role=None, prefix=False):
        for item in self.objects():
            matches = item["name"].startswith(name) if prefix else item["name"] == name
            if matches and item["showing"] and (role is None or item["role"] == role) and item["box"]:
                return item
        return None

    def watch(self, role, name, *awaited, seconds=300):
        """A watcher of one object (atspi_watch.py; `awaited` is "--shown" or "--name", NAME)
        once it has found the object, so what follows cannot come before it looks; None when
        it never finds it. Its next line is "seen" once the awaited moment came."""
        watcher = self.spawn([SYSTEM_PYTHON, os.path.join(HERE, "atspi_watch.py"), self.APPLICATION, role, name,
                              str(seconds), *awaited], stdout=subprocess.PIPE)
        return watcher if watcher.stdout.readline().decode().strip() == "ready" else None

    @staticmethod
    def seen(watcher):
        return watcher.stdout.readline().decode().strip() == "seen"

    def click(self, item, button="1", repeat=1):
        x, y, w, h = item["box"]
        self.x("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2))
        self.x("xdotool", "click", "--repeat", str(repeat), "--delay", "80", button)


@unittest.skipUnless(PROGRAM and CLI and shutil.which("Xvfb") and shutil.which("openbox") and shutil.which("opentracker")
                     and shutil.which("xdotool") and os.path.exists(SYSTEM_PYTHON), "the desktop tools are not installed")
class WorkspaceDesktopTests(unittest.TestCase):
    def setUp(self):
        self.desktop = Workspace()

    def tearDown(self):
        self.desktop.close()

    def start(self):
        self.desktop.launch()
        window = wait_for(self.desktop.window)
        self.assertIsNotNone(window, "the main window never showed")
        return window

    def test_controls_and_rows_carry_accessible_names(self):
        self.start()
        for name in ("Add Torrent", "Start", "Open .torrent", "All Torrents", "Discover & Search", "Create",
                     "Pause All (Ctrl+.)", "Resume All (Ctrl+R)", "Full Speed", "Language"):
            self.assertTrue(wait_for(lambda: self.desktop.find(name, role="push button"), limit=120), name)
        self.assertTrue(self.desktop.find("Paste magnet:?", prefix=True, role="text"))
        self.assertTrue(self.desktop.find("Magnet BEP-9"))

    def swarm(self):
        """opentracker and a python3-libtorrent seed on loopback, serving one generated file.
        Returns the magnet link and the file's name."""
        work = os.path.join(self.desktop.dir, "swarm")
        seed_dir = os.path.join(work, "seed")
        os.makedirs(seed_dir)
        name = "field-recording.bin"
        with open(os.path.join(seed_dir, name), "wb") as f:
            f.write(os.urandom(300 * 1000))
        port = free_port()
        announce = f"http://127.0.0.1:{port}/announce"
        metainfo = os.path.join(work, "field.torrent")
        subprocess.run(["mktorrent", "-a", announce, "-l", "15", "-o", metainfo, os.path.join(seed_dir, name)],
                       check=True, capture_output=True)
        info_hash = loopback_swarm.serve(self.desktop, work, metainfo, seed_dir, port)
        self.assertTrue(info_hash, "the seed never started or was not announced")
        return f"magnet:?xt=urn:btih:{info_hash}&dn={name}&tr={announce}", name

    def test_quick_capture_magnet_downloads_reveals_and_removes_with_its_files(self):
        log = os.path.join(self.desktop.dir, "file-manager.log")
        self.desktop.spawn([SYSTEM_PYTHON, os.path.join(HERE, "file_manager_stand_in.py"), log])
        self.assertTrue(wait_for(lambda: os.path.exists(log), limit=60))
        magnet, name = self.swarm()
        window = self.start()
        field = wait_for(lambda: self.desktop.find("Paste magnet:?", prefix=True, role="text"), limit=120)
        self.assertTrue(field, "no quick capture field")
        self.desktop.click(field)
        self.desktop.x("xdotool", "type", "--delay", "5", magnet)
        self.desktop.key(window, "Return")

        card = wait_for(lambda: self.desktop.find(f"{name}, Seeding", role="list item"), limit=300)
        self.assertTrue(card, "the card never reached Seeding")
        # The sidebar counts follow: one seeding transfer, none downloading.
        self.assertTrue(wait_for(lambda: self.desktop.find("Seeding 1", role="push button"), limit=60))
        self.assertTrue(self.desktop.find("Downloading", role="push button"))

        self.desktop.click(card, repeat=2)

        def revealed():
            with open(log) as f:
                return any(line.startswith("ShowItems file://") and line.rstrip().endswith("/" + name) for line in f)
        self.assertTrue(wait_for(revealed, limit=60), "the file manager was not asked")
        with open(log) as f:
            shown = [line.split(" ", 1)[1].strip()[len("file://"):] for line in f if line.startswith("ShowItems")]
        target = shown[-1]
        self.assertTrue(os.path.exists(target), target)

        self.desktop.click(card, button="3")
        entry = wait_for(lambda: self.desktop.find("Remove & Delete Files…"), limit=60)
        self.assertTrue(entry, "the context menu never showed")
        self.desktop.click(entry)
        confirm = wait_for(lambda: self.desktop.find("Delete Torrent + Data"), limit=60)
        self.assertTrue(confirm, "the confirmation never showed")
        self.desktop.click(confirm)
        self.assertTrue(wait_for(lambda: not os.path.exists(target), limit=120), "the file was not deleted")
        self.assertTrue(wait_for(lambda: not self.desktop.find(name, prefix=True, role="list item"), limit=60))

    def copy(self, text):
        """Puts `text` on the clipboard the way another program does: xclip owns it and
        stays behind to serve it."""
        subprocess.run(["sh", "-c", 'printf %s "$1" | xclip -selection clipboard >/dev/null 2>&1', "sh", text],
                       env=self.desktop.env, check=True, timeout=60)

    def banner_link(self):
        """The link the clipboard banner offers, or None while it is hidden."""
        banner = self.desktop.find("Magnet link detected in clipboard: ", role="alert", prefix=True)
        return banner["name"][len("Magnet link detected in clipboard: "):] if banner else None

    @unittest.skipUnless(shutil.which("xclip"), "xclip is not installed")
    def test_a_magnet_copied_by_another_program_raises_the_clipboard_banner_once(self):
        settings = self.desktop.settings()
        settings["monitorClipboardForMagnets"] = True
        self.desktop.write_settings(settings)
        # What the clipboard holds at start is never offered.
        at_start = "magnet:?xt=urn:btih:" + "a" * 40 + "&dn=at-start"
        self.copy(at_start)
        self.start()
        self.assertTrue(wait_for(lambda: self.desktop.find("Add Torrent", role="push button"), limit=120))

        copied = "magnet:?xt=urn:btih:" + "b" * 40 + "&dn=copied"
        self.copy(copied)
        self.assertTrue(wait_for(lambda: self.banner_link() is not None, limit=120), "the banner never showed")
        self.assertEqual(self.banner_link(), copied)

        dismiss = self.desktop.find("Dismiss", role="push button")
        self.assertTrue(dismiss, "no dismiss button")
        self.desktop.click(dismiss)
        self.assertTrue(wait_for(lambda: self.banner_link() is None, limit=60), "the banner stayed")

        # The dismissed link copied again is not offered again; a later one still is, so
        # the watch ran past the repeat.
        self.copy(copied)
        later = "magnet:?xt=urn:btih:" + "c" * 40 + "&dn=later"
        self.assertFalse(wait_for(lambda: self.banner_link() is not None, limit=15), "the dismissed link came back")
        self.copy(later)
        self.assertTrue(wait_for(lambda: self.banner_link() == later, limit=120), "the later link was not offered")

    def geometry(self, window):
        out = self.desktop.x("xdotool", "getwindowgeometry", "--shell", window).stdout.split()
        g = dict(line.split("=") for line in out)
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    @unittest.skipUnless(DRAG_SOURCE, "the tests' drag source is not built")
    def test_a_dropped_torrent_file_opens_the_add_sheet_with_it(self):
        album = os.path.join(self.desktop.dir, "Dropped")
        os.makedirs(album)
        with open(os.path.join(album, "part.bin"), "wb") as f:
            f.write(os.urandom(9000))
        torrent = os.path.join(self.desktop.dir, "Dropped.torrent")
        subprocess.run(["mktorrent", "-a", "http://127.0.0.1:9/announce", "-o", torrent, album],
                       check=True, capture_output=True)
        window = self.start()
        self.assertTrue(wait_for(lambda: self.desktop.find("Add Torrent", role="push button"), limit=120))
        source_out = os.path.join(self.desktop.dir, "drag-source.out")
        with open(source_out, "w") as out:
            self.desktop.spawn([DRAG_SOURCE, torrent], stdout=out)
        source_window = wait_for(lambda: (self.desktop.x("xdotool", "search", "--onlyvisible", "--name",
                                                          "^zarn-drag-source$").stdout.split() or [None])[0], limit=60)
        self.assertTrue(source_window, "the drag source never showed")
        sx, sy, sw, sh = self.geometry(source_window)
        wx, wy, ww, wh = self.geometry(window)
        self.desktop.x("xdotool", "mousemove", "--sync", str(sx + sw // 2), str(sy + sh // 2))
        self.desktop.x("xdotool", "mousedown", "1")
        # A drag starts after the pointer moves a few pixels, then crosses to the window.
        for step in range(1, 11):
            x = sx + sw // 2 + (wx + ww // 2 - sx - sw // 2) * step // 10
            y = sy + sh // 2 + (wy + wh // 2 - sy - sh // 2) * step // 10
            self.desktop.x("xdotool", "mousemove", str(x), str(y))
        self.assertTrue(wait_for(lambda: self.desktop.find(DROP_HINT), limit=60), "the drop highlight never showed")
        self.desktop.x("xdotool", "mousemove", str(wx + ww // 2 + 4), str(wy + wh // 2 + 4))
        self.desktop.x("xdotool", "mouseup", "1")

        def action():
            with open(source_out) as f:
                return f.read().strip()
        self.assertEqual(wait_for(action, limit=60), "copy", "the drop was not taken as a copy")
        self.assertTrue(wait_for(lambda: self.desktop.find("Choose Save Folder", role="push button"), limit=120),
                        "the add sheet never opened")
        self.assertTrue(self.desktop.find("Dropped", role="label"))
        self.assertFalse(self.desktop.find(DROP_HINT), "the highlight stayed")


if __name__ == "__main__":
    unittest.main()
