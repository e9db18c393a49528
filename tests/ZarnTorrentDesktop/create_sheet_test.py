#!/usr/bin/env python3
"""The create-torrent sheet in the running program, on the real engine under Xvfb and a
private session bus, worked through AT-SPI and xdotool: a folder chosen in the folder
panel becomes a .torrent whose info hash transmission-show and the copied magnet agree
on, seeded at once to a python3-libtorrent leecher; an empty folder and a folder deleted
after it was chosen end in their error lines, the sheet kept open."""
import filecmp
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_program_test import PROGRAM, wait_for  # noqa: E402
from workspace_desktop_test import PEERS, SYSTEM_PYTHON, Workspace, free_port  # noqa: E402

CREATE = "Create & Save .torrent…"


class CreateSheet(Workspace):
    def press(self, name, role="push button", limit=120):
        """Clicks the showing control of that name once there is one; its box, or None."""
        item = wait_for(lambda: self.find(name, role=role), limit=limit)
        if item:
            self.click(item)
        return item

    def labels(self):
        return [o["name"] for o in self.objects() if o["showing"] and o["role"] in ("label", "static")]

    def clipboard(self):
        return self.x("xclip", "-o", "-selection", "clipboard").stdout


@unittest.skipUnless(PROGRAM and shutil.which("Xvfb") and shutil.which("openbox") and shutil.which("xdotool")
                     and shutil.which("xclip") and shutil.which("transmission-show") and os.path.exists(SYSTEM_PYTHON),
                     "the desktop tools are not installed")
class CreateSheetDesktopTests(unittest.TestCase):
    def setUp(self):
        self.desktop = CreateSheet()
        d = self.desktop
        self.home = os.path.join(d.dir, "home")
        self.listen_port = free_port()
        settings = d.settings()
        settings.update({"listenPort": self.listen_port, "defaultSaveDirectoryPath": os.path.join(self.home, "Downloads")})
        d.write_settings(settings)

    def tearDown(self):
        self.desktop.close()

    def start(self):
        """Starts the program in the home folder (where the panels open) and opens the sheet."""
        d = self.desktop
        d.processes.append(subprocess.Popen([PROGRAM], env=d.env, cwd=self.home, stdout=subprocess.DEVNULL,
                                            stderr=d.files[1]))
        window = wait_for(d.window)
        self.assertIsNotNone(window, "the main window never showed")
        d.x("xdotool", "windowsize", "--sync", window, "1560", "960")
        self.assertTrue(d.press("Create"), "no Create button")
        self.assertTrue(wait_for(lambda: d.find(CREATE, role="push button"), limit=120), self.shown())

    def shown(self):
        names = [(o["role"], o["name"]) for o in self.desktop.objects() if o["showing"] and o["name"]]
        with open(os.path.join(self.desktop.dir, "program.log"), errors="replace") as f:
            return f"{names}\n{f.read()[-3000:]}"

    def choose_folder(self, name):
        """Picks the folder `name` of the home folder in the folder panel."""
        d = self.desktop
        self.assertTrue(d.press("Choose Folder…"), self.shown())
        entry = wait_for(lambda: d.find(name, role="label"), limit=120)
        self.assertTrue(entry, f"the folder panel never listed {name}: {self.shown()}")
        d.click(entry)
        self.assertTrue(d.press("Open"), self.shown())
        path = os.path.join(self.home, name)
        self.assertTrue(wait_for(lambda: d.find(path), limit=60), f"the sheet does not show {path}: {self.shown()}")

    def save(self):
        """Creates through the save panel, which proposes "<source>.torrent" beside the source."""
        d = self.desktop
        self.assertTrue(d.press(CREATE), self.shown())
        accept = wait_for(lambda: d.find("Save", role="push button") or d.find("Open", role="push button"), limit=120)
        self.assertTrue(accept, f"no save panel: {self.shown()}")
        d.click(accept)

    def test_a_folder_becomes_a_torrent_its_magnet_copied_and_seeded_to_a_leecher(self):
        d = self.desktop
        source = os.path.join(self.home, "Field Set")
        os.makedirs(os.path.join(source, "takes"))
        for path, size in (("intro.wav", 90000), ("takes/one.wav", 70001), ("takes/two.wav", 5)):
            with open(os.path.join(source, path), "wb") as f:
                f.write(os.urandom(size))
        self.start()
        self.choose_folder("Field Set")
        comment = d.find("Comment", role="text")
        self.assertTrue(comment)
        d.click(comment)
        d.x("xdotool", "type", "--delay", "5", "Recorded on the ridge")
        self.save()

        torrent = os.path.join(self.home, "Field Set.torrent")
        self.assertTrue(wait_for(lambda: not d.find(CREATE, role="push button"), limit=180),
                        f"the sheet stayed: {self.shown()}")
        self.assertTrue(os.path.isfile(torrent), os.listdir(self.home))
        shown = subprocess.run(["transmission-show", torrent], capture_output=True, text=True, check=True).stdout
        hashes = re.findall(r"^\s*Hash(?: v1)?:\s*([0-9a-f]{40})\s*$", shown, re.M)
        self.assertEqual(len(hashes), 1, shown)
        self.assertIn("Recorded on the ridge", shown)
        for name in ("intro.wav", "one.wav", "two.wav"):
            self.assertIn(name, shown)
        magnet = wait_for(lambda: d.clipboard().strip(), limit=60)
        self.assertTrue(magnet.startswith("magnet:?"), magnet)
        self.assertIn("xt=urn:btih:" + hashes[0], magnet.lower())

        # "Start seeding" is on by default: the program serves the folder in place.
        self.assertTrue(wait_for(lambda: d.find("Field Set, Seeding", role="list item"), limit=300),
                        f"the new torrent never seeded: {self.shown()}")
        status = os.path.join(d.dir, "leecher")
        save = os.path.join(d.dir, "leeched")
        os.makedirs(status)
        os.makedirs(save)
        d.spawn([SYSTEM_PYTHON, os.path.join(PEERS, "libtorrent_peer.py"), "leech", torrent, save, status,
                 str(self.listen_port)])
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(status, "done.json")), limit=300),
                        "the leecher never finished")
        for path in ("intro.wav", "takes/one.wav", "takes/two.wav"):
            self.assertTrue(filecmp.cmp(os.path.join(source, path), os.path.join(save, "Field Set", path),
                                        shallow=False), path)

    def banner_link(self):
        """The link the clipboard banner offers, or None while it is hidden."""
        banner = self.desktop.find("Magnet link detected in clipboard: ", role="alert", prefix=True)
        return banner["name"][len("Magnet link detected in clipboard: "):] if banner else None

    def test_the_copied_magnet_of_a_new_torrent_is_not_offered_back(self):
        d = self.desktop
        settings = d.settings()
        settings["monitorClipboardForMagnets"] = True
        d.write_settings(settings)
        source = os.path.join(self.home, "Fresh Set")
        os.makedirs(source)
        with open(os.path.join(source, "take.wav"), "wb") as f:
            f.write(os.urandom(40000))
        self.start()
        self.choose_folder("Fresh Set")
        # Not seeded, so the queue holds nothing that would hide the offer anyway.
        toggle = d.find("Start seeding immediately after creating", role="check box")
        self.assertTrue(toggle, self.shown())
        d.click(toggle)
        self.save()
        self.assertTrue(wait_for(lambda: not d.find(CREATE, role="push button"), limit=180),
                        f"the sheet stayed: {self.shown()}")
        magnet = wait_for(lambda: d.clipboard().strip(), limit=60)
        self.assertTrue(magnet.startswith("magnet:?"), magnet)
        self.assertFalse(wait_for(lambda: self.banner_link() is not None, limit=15),
                         "the new torrent's own magnet was offered back")
        self.assertFalse(d.find("Fresh Set, ", prefix=True, role="list item"))
        # The watch runs on: a magnet another program copies is still offered.
        later = "magnet:?xt=urn:btih:" + "c" * 40 + "&dn=later"
        subprocess.run(["sh", "-c", 'printf %s "$1" | xclip -selection clipboard >/dev/null 2>&1', "sh", later],
                       env=d.env, check=True, timeout=60)
        self.assertTrue(wait_for(lambda: self.banner_link() == later, limit=120), "the later link was not offered")

    def test_empty_and_deleted_sources_show_their_errors_and_keep_the_sheet(self):
        d = self.desktop
        empty = os.path.join(self.home, "Nothing Here")
        os.makedirs(os.path.join(empty, "hollow"))
        doomed = os.path.join(self.home, "Doomed")
        os.makedirs(doomed)
        with open(os.path.join(doomed, "soon-gone.bin"), "wb") as f:
            f.write(b"x" * 4000)
        self.start()
        cases = (
            ("Nothing Here", None, "Failed to create .torrent file: Directory contains no regular files"),
            ("Doomed", doomed, "Failed to create .torrent file: Source path does not exist: " + doomed),
        )
        for folder, remove, error in cases:
            with self.subTest(folder=folder):
                self.choose_folder(folder)
                if remove:
                    shutil.rmtree(remove)
                self.save()
                line = wait_for(lambda: next((n for n in d.labels() if n.startswith("Failed to create")), None),
                                limit=180)
                self.assertEqual(line, error, self.shown())
                self.assertTrue(d.find(CREATE, role="push button"), "the sheet closed on a failure")
                self.assertFalse(os.path.exists(os.path.join(self.home, folder + ".torrent")))
        self.assertFalse(d.find("Doomed, ", prefix=True, role="list item"))
        self.assertFalse(d.find("Nothing Here, ", prefix=True, role="list item"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
