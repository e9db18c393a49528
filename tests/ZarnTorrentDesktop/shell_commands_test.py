#!/usr/bin/env python3
"""The File menu's commands on the selected torrent in the running program, on the real
engine under Xvfb and a private session bus, read through AT-SPI: Force Recheck Selected
and Force Reannounce Selected end in the inspector's banners, Remove Selected Torrent asks
first, and quitting while a magnet still fetches its metadata warns."""
import os
import shutil
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_program_test import CLI, PROGRAM, wait_for  # noqa: E402
from inspector_desktop_test import Inspector  # noqa: E402
from workspace_desktop_test import SYSTEM_PYTHON, free_port  # noqa: E402

NAME = "Menu Sample"
MAGNET_NAME = "Waiting Magnet"


class Shell(Inspector):
    def pane(self):
        return self.find(NAME, role="panel")


@unittest.skipUnless(PROGRAM and CLI and shutil.which("Xvfb") and shutil.which("openbox")
                     and shutil.which("xdotool") and shutil.which("mktorrent") and os.path.exists(SYSTEM_PYTHON),
                     "the desktop tools are not installed")
class ShellCommandsDesktopTests(unittest.TestCase):
    def setUp(self):
        self.desktop = Shell()
        d = self.desktop
        saves = os.path.join(d.dir, "home", "Downloads")
        os.makedirs(saves)
        settings = d.settings()
        settings.update({"listenPort": free_port(), "defaultSaveDirectoryPath": saves})
        d.write_settings(settings)

    def tearDown(self):
        self.desktop.close()

    def shown(self):
        return self.desktop.shown()

    def queue(self):
        """A torrent whose data nobody has, announced to a port where nothing listens, and a
        magnet whose only peer (x.pe) refuses: the first downloads, the second fetches its
        metadata, for as long as the test runs."""
        d = self.desktop
        content = os.path.join(d.dir, "source", NAME)
        os.makedirs(content)
        with open(os.path.join(content, "part.bin"), "wb") as f:
            f.write(os.urandom(200 * 1024))
        metainfo = os.path.join(d.dir, "sample.torrent")
        subprocess.run(["mktorrent", "-l", "15", "-a", f"http://127.0.0.1:{free_port()}/announce", "-o", metainfo,
                        content], check=True, capture_output=True)
        magnet = ("magnet:?xt=urn:btih:" + os.urandom(20).hex() + "&dn=" + MAGNET_NAME.replace(" ", "%20")
                  + f"&x.pe=127.0.0.1:{free_port()}")
        for item in (magnet, metainfo):
            subprocess.run([CLI, "add", item], env=d.env, check=True, capture_output=True)

    def test_menu_commands_report_and_a_magnet_fetching_metadata_holds_the_quit(self):
        d = self.desktop
        self.queue()
        program, window = d.select(NAME)

        # Force Recheck Selected: the overview tab's banner, as from its own button.
        d.key(window, "ctrl+shift+v")
        banner = d.banner(r"Integrity check done — 0/\d+ pieces valid \(0\.0%\)")
        self.assertTrue(banner, f"no recheck banner: {d.alerts()}")

        # Force Reannounce Selected: the trackers tab's banner; the one tracker refuses.
        d.key(window, "ctrl+shift+r")
        self.assertTrue(d.tab("Trackers"), "no Trackers tab")
        banner = d.banner(r"0/1 trackers responded · 0 peer\(s\) found")
        self.assertTrue(banner, f"no re-announce banner: {d.alerts()}")

        # Remove Selected Torrent… asks first; from the queue only.
        d.key(window, "ctrl+BackSpace")
        self.assertTrue(wait_for(lambda: d.find("Remove Torrent & Delete Downloaded Files?"), limit=60),
                        f"the removal was not asked: {self.shown()}")
        only = d.find("Remove from Queue Only", role="push button")
        self.assertTrue(only)
        d.click(only)
        self.assertTrue(wait_for(lambda: not d.find(NAME + ", ", prefix=True, role="list item"), limit=120),
                        "the torrent stayed")
        self.assertTrue(d.find(MAGNET_NAME + ", ", prefix=True, role="list item"), self.shown())

        # Only the magnet is left, still fetching its metadata: a download all the same, so
        # the quit warns (the alert's texts are not read out; its buttons are).
        def alert():
            return d.find("Quit & Save Progress", role="push button")
        self.assertTrue(wait_for(lambda: program.poll() is not None or alert() or d.key(window, "ctrl+q"),
                                 step=3, limit=120), "no quit alert")
        self.assertIsNone(program.poll(), "the program quit without a warning")
        self.assertTrue(alert(), self.shown())
        cancel = d.find("Cancel", role="push button")
        self.assertTrue(cancel)
        d.click(cancel)
        self.assertTrue(wait_for(lambda: not alert(), limit=60), "the alert stayed")
        self.assertIsNone(program.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
