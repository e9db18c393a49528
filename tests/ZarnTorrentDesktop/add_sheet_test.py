#!/usr/bin/env python3
"""The add-torrent sheet in the running program, under Xvfb with openbox on a private
session bus, read and worked through AT-SPI: a .torrent handed to the program opens the
sheet with its files; None, then one file, reach the engine as skips in the saved queue."""
import json
import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_program_test import PROGRAM, Desktop, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ATSPI_BUS = "/usr/libexec/at-spi-bus-launcher"


@unittest.skipUnless(PROGRAM and os.path.exists(ATSPI_BUS), "no desktop program or AT-SPI bus launcher")
class AddSheetTests(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.desktop.spawn([ATSPI_BUS, "--launch-immediately"])
        self.desktop.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"

    def tearDown(self):
        self.desktop.close()

    def tree(self):
        out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "atspi_tree.py"), "ZarnTorrent"],
                             env=self.desktop.env, capture_output=True, text=True, timeout=120).stdout
        rows = [line.lstrip(" ").split("\t") for line in out.splitlines() if line.strip()]
        return [tuple((row + ["", "", ""])[:3]) for row in rows]

    def showing(self, role, name):
        return (role, name, "showing") in self.tree()

    def press(self, role, name, last=False):
        """Clicks the named control where AT-SPI says it is on the screen; `last`: the last of
        that name in the tree (a sheet's, drawn above the window's own)."""
        found = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "atspi_locate.py"), "ZarnTorrent", role, name]
                               + (["last"] if last else []),
                               env=self.desktop.env, capture_output=True, text=True, timeout=120)
        if found.returncode != 0:
            return False
        x, y = found.stdout.split()
        self.desktop.x("xdotool", "mousemove", "--sync", x, y, "click", "1")
        return True

    def queued(self):
        try:
            with open(os.path.join(self.desktop.state, "queue.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def test_a_handed_torrent_opens_the_sheet_and_none_then_one_file_are_skips(self):
        d = self.desktop
        album = os.path.join(d.dir, "Album")
        os.makedirs(album)
        for i, size in enumerate((3000, 5000, 7000)):
            with open(os.path.join(album, f"track{i}.bin"), "wb") as f:
                f.write(os.urandom(size))
        torrent = os.path.join(d.dir, "Album.torrent")
        subprocess.run(["mktorrent", "-a", "http://127.0.0.1:9/announce", "-o", torrent, album],
                       check=True, capture_output=True)
        program = d.launch(torrent)
        self.assertTrue(wait_for(d.window), "the main window never showed")

        # The toolbar has an "Add Torrent" button too: the sheet is known by its folder button.
        self.assertTrue(wait_for(lambda: self.showing("push button", "Choose Save Folder"), step=1), self.tree())
        lines = self.tree()
        for name in ("Open .torrent…", "All", "None", "Cancel", "Add Torrent"):
            self.assertIn(("push button", name, "showing"), lines)
        self.assertIn(("label", "Album", "showing"), lines)
        self.assertTrue(any(role == "label" and name.startswith("15.0 KB · ") and name.endswith((" piece", " pieces"))
                            for role, name, _ in lines), lines)

        self.assertTrue(any(role == "label" and name.startswith("Selected: 15.0 KB · Available on disk: ")
                            for role, name, _ in lines), lines)
        self.assertTrue(self.press("push button", "None"))
        self.assertTrue(self.press("check box", "Album/track2.bin"))
        self.assertTrue(self.press("push button", "Add Torrent", last=True))

        def album():
            queue = self.queued()
            records = queue if isinstance(queue, list) else (queue or {}).get("torrents", [])
            return [r for r in records if isinstance(r, dict) and r.get("displayName") == "Album"]

        records = wait_for(album, step=0.5)
        self.assertTrue(records, self.queued())
        priorities = records[0]["filePriorities"]
        self.assertEqual(sorted(priorities), ["0", "1", "2"])
        self.assertEqual(priorities["0"], priorities["1"])
        self.assertNotEqual(priorities["0"], priorities["2"])
        self.assertIn(priorities["0"], ("skip", 0))
        # The sheet closed at once.
        self.assertTrue(wait_for(lambda: not self.showing("push button", "Choose Save Folder"), step=1))
        self.assertIsNone(program.poll())

    def open_panel_and_type(self, opener, path):
        """Opens the open panel with `opener` (sent again until the panel shows: a loaded
        machine may not take keys yet), types `path` into its location field and accepts."""
        d = self.desktop
        self.assertTrue(wait_for(lambda: self.showing("label", "Select .torrent File") or opener(), step=2),
                        f"no open panel: {self.tree()}")
        d.x("xdotool", "key", "--clearmodifiers", "ctrl+l")
        d.x("xdotool", "type", "--delay", "10", path)
        d.x("xdotool", "key", "Return")

    def test_ctrl_o_and_the_header_button_open_the_add_sheet_and_a_file_that_is_no_torrent_says_so(self):
        d = self.desktop
        payload = os.path.join(d.dir, "Notes.bin")
        with open(payload, "wb") as f:
            f.write(os.urandom(9000))
        torrent = os.path.join(d.dir, "Notes.torrent")
        subprocess.run(["mktorrent", "-a", "http://127.0.0.1:9/announce", "-o", torrent, payload],
                       check=True, capture_output=True)
        not_a_torrent = os.path.join(d.dir, "Shopping.torrent")
        with open(not_a_torrent, "w") as f:
            f.write("eggs, milk, bread\n")
        program = d.launch()
        window = wait_for(d.window)
        self.assertTrue(window, "the main window never showed")

        # Ctrl+O: the picked torrent opens the add sheet, and its add reaches the queue.
        self.open_panel_and_type(lambda: d.key(window, "ctrl+o"), torrent)
        self.assertTrue(wait_for(lambda: self.showing("label", "Notes.bin"), step=1), self.tree())
        self.assertTrue(self.press("push button", "Add Torrent", last=True))

        def queued_notes():
            queue = self.queued()
            records = queue if isinstance(queue, list) else (queue or {}).get("torrents", [])
            return [r for r in records if isinstance(r, dict) and r.get("displayName") == "Notes.bin"]
        self.assertTrue(wait_for(queued_notes, step=0.5), self.queued())
        self.assertTrue(wait_for(lambda: self.showing("list item", "Notes.bin, Queued")
                                 or any(role == "list item" and name.startswith("Notes.bin")
                                        for role, name, _ in self.tree()), step=1), self.tree())
        self.assertTrue(wait_for(lambda: not self.showing("push button", "Choose Save Folder"), step=1))

        # The header's button: a file that is no torrent shows its error in the sheet.
        self.open_panel_and_type(lambda: self.press("push button", "Open .torrent"), not_a_torrent)
        self.assertTrue(wait_for(lambda: any(role == "label" and name.startswith("Invalid Bencode data")
                                             for role, name, _ in self.tree()), step=1), self.tree())
        self.assertIsNone(program.poll())

    def act(self, role, name, last=False):
        """The screen reader's "Press" on the named control."""
        return subprocess.run(["/usr/bin/python3", os.path.join(HERE, "atspi_action.py"), "ZarnTorrent", role, name]
                              + (["last"] if last else []), env=self.desktop.env, capture_output=True,
                              timeout=120).returncode == 0

    def test_a_screen_reader_presses_buttons_and_escape_closes_a_sheet_opened_from_the_keyboard(self):
        d = self.desktop
        d.add_torrents(1)
        program = d.launch()
        window = wait_for(d.window)
        self.assertTrue(window, "the main window never showed")

        # A card's Pause: the torrent is paused in the saved queue.
        self.assertTrue(wait_for(lambda: self.showing("push button", "Pause"), step=1), self.tree())
        self.assertTrue(self.act("push button", "Pause"))

        def paused():
            queue = self.queued()
            records = queue if isinstance(queue, list) else (queue or {}).get("torrents", [])
            return any(isinstance(r, dict) and r.get("status") == "paused" for r in records) or \
                self.showing("push button", "Resume")
        self.assertTrue(wait_for(paused, step=0.5), self.tree())

        # The sidebar's "Discover & Search" opens its page.
        self.assertTrue(self.act("push button", "Discover & Search"))
        self.assertTrue(wait_for(lambda: any(role == "push button" and name == "Add Engine"
                                             for role, name, _ in self.tree()), step=1), self.tree())

        # The add sheet from the keyboard (Ctrl+N): it takes the focus, and Escape closes it.
        self.assertTrue(wait_for(lambda: self.showing("push button", "Choose Save Folder")
                                 or d.key(window, "ctrl+n"), step=2), self.tree())
        # The sheet's "Open .torrent…" opens the open panel.
        self.assertTrue(self.act("push button", "Open .torrent…"))
        self.assertTrue(wait_for(lambda: self.showing("label", "Select .torrent File"), step=1), self.tree())
        d.x("xdotool", "key", "Escape")
        self.assertTrue(wait_for(lambda: not self.showing("label", "Select .torrent File"), step=1), self.tree())
        d.x("xdotool", "key", "Escape")
        self.assertTrue(wait_for(lambda: not self.showing("push button", "Choose Save Folder"), step=1), self.tree())
        self.assertIsNone(program.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
