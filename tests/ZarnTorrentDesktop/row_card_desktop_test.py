#!/usr/bin/env python3
"""A transfer card's whole commands menu as a user meets it, on the real engine under Xvfb and a
private session bus: each entry chosen from the card's context menu with AT-SPI and xdotool,
and what it must visibly do — the saved queue, the clipboard, the exported file, the moved
folder, the file manager asked, the inspector's banners and the removal's confirmation."""
import os
import shutil
import subprocess
import sys
import unittest
from urllib.parse import unquote

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_program_test import CLI, PROGRAM, queue_records, wait_for  # noqa: E402
from inspector_desktop_test import Inspector  # noqa: E402
from workspace_desktop_test import SYSTEM_PYTHON, free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDED = "Card Sample"  # its data is on disk: it seeds
WAITING = "Waiting Sample"  # added paused, with no data anywhere


class RowCard(Inspector):
    def pane(self):
        return self.find(SEEDED, role="panel")

    def card(self, name):
        return self.find(name + ", ", prefix=True, role="list item")

    def menu_entry(self, text):
        """The showing entry of an open menu with that text (a text ending in "(#" is a prefix:
        the queue submenu's title carries the position)."""
        for item in self.objects():
            named = item["name"].startswith(text) if text.endswith("(#") else item["name"] == text
            if named and item["showing"] and item["box"] and "menu" in item["role"]:
                return item
        return None

    def choose(self, name, *path):
        """Right-clicks the card of `name` and takes the entries of `path` in turn (a submenu's
        title, then its entry)."""
        card = wait_for(lambda: self.card(name), limit=120)
        if not card:
            raise AssertionError(f"no card for {name}: {self.shown()}")
        self.click(card, button="3")
        for text in path:
            entry = wait_for(lambda: self.menu_entry(text), limit=60)
            if not entry:
                raise AssertionError(f"the menu shows no {text!r}: {self.shown()}")
            self.click(entry)

    def last(self, name, role):
        """The last showing object of that name and role (a sheet's, drawn above the window's)."""
        shown = [item for item in self.objects() if item["name"] == name and item["role"] == role
                 and item["showing"] and item["box"]]
        if not shown:
            raise AssertionError(f"no {role} {name!r}: {self.shown()}")
        return shown[-1]

    def clipboard(self):
        return self.x("xclip", "-o", "-selection", "clipboard").stdout


@unittest.skipUnless(PROGRAM and CLI and shutil.which("Xvfb") and shutil.which("openbox") and shutil.which("xdotool")
                     and shutil.which("mktorrent") and shutil.which("xclip") and os.path.exists(SYSTEM_PYTHON),
                     "the desktop tools are not installed")
class RowCardDesktopTests(unittest.TestCase):
    def setUp(self):
        self.desktop = RowCard()
        d = self.desktop
        self.home = os.path.join(d.dir, "home")
        self.saves = os.path.join(self.home, "Downloads")
        os.makedirs(self.saves)
        settings = d.settings()
        # The clipboard is watched: a magnet the card copies must not come back as an offer.
        settings.update({"listenPort": free_port(), "defaultSaveDirectoryPath": self.saves,
                         "monitorClipboardForMagnets": True})
        d.write_settings(settings)
        self.file_manager = os.path.join(d.dir, "file-manager.log")
        d.spawn([SYSTEM_PYTHON, os.path.join(HERE, "file_manager_stand_in.py"), self.file_manager])
        self.assertTrue(wait_for(lambda: os.path.exists(self.file_manager), limit=60))

        # Two torrents on a tracker nothing answers: one whose data lies in the save folder,
        # opened in the program (its add finds the data and seeds it; a queue entry written by
        # the command line is taken as it stands, with nothing downloaded), and one queued
        # paused whose data exists nowhere.
        work = os.path.join(d.dir, "work")
        os.makedirs(work)
        content = os.path.join(self.saves, SEEDED)
        os.makedirs(content)
        for name, size in (("one.bin", 70000), ("two.bin", 33333)):
            with open(os.path.join(content, name), "wb") as f:
                f.write(os.urandom(size))
        self.metainfo = os.path.join(work, "seeded.torrent")
        subprocess.run(["mktorrent", "-a", "http://127.0.0.1:9/announce", "-l", "15", "-o", self.metainfo, content],
                       check=True, capture_output=True)
        elsewhere = os.path.join(work, WAITING)
        os.makedirs(elsewhere)
        with open(os.path.join(elsewhere, "absent.bin"), "wb") as f:
            f.write(os.urandom(50000))
        waiting = os.path.join(work, "waiting.torrent")
        subprocess.run(["mktorrent", "-a", "http://127.0.0.1:9/announce", "-o", waiting, elsewhere],
                       check=True, capture_output=True)
        shutil.rmtree(elsewhere)
        subprocess.run([CLI, "add", waiting, "--save-dir", self.saves, "--paused"], env=d.env, check=True,
                       capture_output=True)

    def tearDown(self):
        self.desktop.close()

    def record(self, name):
        return next((r for r in queue_records(self.desktop.state) if r.get("displayName") == name), None)

    def ranking(self):
        """The names by queue place, #1 first: the saved queue lists the last place first."""
        return [r.get("displayName") for r in reversed(queue_records(self.desktop.state))]

    def revealed(self, suffix):
        """The file manager was asked to show an item whose path (the URI decoded) ends with `suffix`."""
        with open(self.file_manager) as f:
            return any(line.startswith("ShowItems file://") and unquote(line.rstrip()).endswith(suffix) for line in f)

    def test_every_entry_of_the_cards_menu_does_what_it_says(self):
        d = self.desktop
        d.processes.append(subprocess.Popen([PROGRAM, self.metainfo], env=d.env, cwd=self.home,
                                            stdout=subprocess.DEVNULL, stderr=d.files[1]))
        window = wait_for(d.window)
        self.assertIsNotNone(window, "the main window never showed")
        d.x("xdotool", "windowsize", "--sync", window, "1560", "960")
        # The handed torrent opens the add sheet on the default save folder; its Add Torrent
        # is the last of that name (the toolbar has one of its own).
        self.assertTrue(wait_for(lambda: d.find("Choose Save Folder", role="push button"), limit=120),
                        f"the add sheet never opened: {d.shown()}")
        d.click(d.last("Add Torrent", role="push button"))
        self.assertTrue(wait_for(lambda: d.card(SEEDED) and d.card(SEEDED)["name"].endswith("Seeding"), limit=300),
                        f"the seeded torrent never seeded: {d.shown()}")
        # Selected, so the inspector shows the long actions' banners for it.
        d.click(d.card(SEEDED))
        self.assertTrue(wait_for(d.pane, limit=120), "the inspector never showed the torrent")
        info_hash = self.record(SEEDED)["infoHashHex"]
        # The program's add puts the seeded torrent at the queue's last place, behind the one
        # the command line queued.
        self.assertTrue(wait_for(lambda: self.ranking() == [WAITING, SEEDED], limit=60), self.ranking())
        exported = os.path.join(self.saves, SEEDED + ".torrent")
        target = os.path.join(self.saves, "Moved Here")
        os.makedirs(target)

        def save_panel():
            accept = wait_for(lambda: d.find("Save", role="push button") or d.find("Open", role="push button"),
                              limit=120)
            self.assertTrue(accept, f"no save panel: {d.shown()}")
            d.click(accept)

        def folder_panel():
            folder = wait_for(lambda: d.find("Moved Here", role="label"), limit=120)
            self.assertTrue(folder, f"the folder panel never listed the target: {d.shown()}")
            d.click(folder)
            accept = wait_for(lambda: d.find("Open", role="push button"), limit=60)
            self.assertTrue(accept)
            d.click(accept)

        def cancel_removal():
            # Only asked: the confirmation shows, and its Cancel keeps the torrent.
            cancel = wait_for(lambda: d.find("Delete Torrent + Data") and d.find("Cancel", role="push button"),
                              limit=60)
            self.assertTrue(cancel, "the confirmation never showed")
            d.click(cancel)
            self.assertTrue(wait_for(lambda: not d.find("Delete Torrent + Data"), limit=60), "the confirmation stayed")

        def record_of(name):
            return lambda: self.record(name) or {}

        def moved():
            return os.path.isfile(os.path.join(target, SEEDED, "one.bin")) and \
                os.path.realpath(record_of(SEEDED)().get("saveDirectoryPath", "")) == os.path.realpath(target)

        # (torrent, menu path, what to do first, what to do once chosen, what must then show or hold)
        cases = [
            (SEEDED, ("Pause",), None, None, lambda: record_of(SEEDED)().get("status") == "paused"),
            (SEEDED, ("Resume",), None, None, lambda: record_of(SEEDED)().get("status") == "seeding"),
            (SEEDED, ("Reveal in File Manager",), None, None, lambda: self.revealed("/Downloads/" + SEEDED)),
            (WAITING, ("Force Start Now",), None, None, lambda: record_of(WAITING)().get("status") != "paused"),
            # Down to the bottom first, then back to #1: both moves change the queue.
            (WAITING, ("Queue Priority (#", "Move to Bottom"), None, None, lambda: self.ranking() == [SEEDED, WAITING]),
            (WAITING, ("Queue Priority (#", "Move to Top"), None, None, lambda: self.ranking() == [WAITING, SEEDED]),
            (SEEDED, ("Sequential Download",), None, None, lambda: record_of(SEEDED)().get("isSequential") is True),
            (SEEDED, ("Category", "Music & Audio"), None, None, lambda: record_of(SEEDED)().get("category") == "music"),
            (SEEDED, ("Copy Info Hash",), None, None, lambda: d.clipboard().strip() == info_hash),
            (SEEDED, ("Copy Magnet Link",), None, None,
             lambda: d.clipboard().strip().lower().startswith("magnet:?xt=urn:btih:" + info_hash)),
            (SEEDED, ("Force Reannounce (Trackers & DHT)",), lambda: d.tab("Trackers"), None,
             lambda: d.banner(r"(\d+/\d+ trackers responded|No trackers responded).*", limit=120)),
            (SEEDED, ("Force Recheck (SHA-1)",), lambda: d.tab("Overview"), None,
             lambda: d.banner(r"Verified complete — (\d+)/\1 pieces OK \(100%\)", limit=120)),
            (SEEDED, ("Export .torrent File…",), None, save_panel,
             lambda: os.path.isfile(exported) and self.revealed("/" + SEEDED + ".torrent")),
            (SEEDED, ("Move Storage Folder…",), None, folder_panel, moved),
            (WAITING, ("Remove & Delete Files…",), None, cancel_removal, lambda: self.record(WAITING)),
            (WAITING, ("Remove from Queue",), None, None, lambda: self.record(WAITING) is None and self.record(SEEDED)),
        ]
        for name, path, before, then, check in cases:
            with self.subTest(entry=" > ".join(path)):
                if before:
                    self.assertTrue(before(), d.shown())
                d.choose(name, *path)
                if then:
                    then()
                self.assertTrue(wait_for(check, limit=120), f"{path} did nothing visible: {d.shown()}")

        # What the card copied is the program's own: the clipboard banner never offered it.
        self.assertFalse(d.find("Magnet link detected in clipboard: ", role="alert", prefix=True))
        # The exported file is the torrent itself.
        with open(exported, "rb") as f, open(self.metainfo, "rb") as original:
            exported_bytes, original_bytes = f.read(), original.read()
        info = original_bytes[original_bytes.index(b"4:info") + 6:]
        self.assertIn(info[:200], exported_bytes)


if __name__ == "__main__":
    unittest.main(verbosity=2)
