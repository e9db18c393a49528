#!/usr/bin/env python3
"""The RSS page as a user meets it, on the real engine under Xvfb, worked through AT-SPI and
xdotool: rules added in the form against feeds nginx serves (an Atom feed with a magnet and a
.torrent item, an RSS feed of thirty matches, an address that answers 404), a manual check
with a step per feed, the first 25 matches listed, and a listed .torrent downloaded from a
python3-libtorrent seed."""
import os
import re
import shutil
import subprocess
import sys
import unittest
from xml.sax.saxutils import escape

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_swarm  # noqa: E402
from desktop_program_test import CLI, PROGRAM, wait_for  # noqa: E402
from settings_desktop_test import SettingsDesktop  # noqa: E402
from workspace_desktop_test import SYSTEM_PYTHON, free_port  # noqa: E402

RSS_ROW = "RSS Auto-Download"
URL_FIELD = "RSS / Atom Feed URL (https://…)"
NAME_FIELD = "Feed Name (e.g. Linux Distros)"
INCLUDE_FIELD = "Include Regex (optional, e.g. arm64|1080p)"
ADD_RULE = "Add Feed Rule"
CHECK_ALL = "Check All Feeds Now"
AUTO_DOWNLOAD = "Auto-Download Matches"
SEED_TITLE = "Field Recording Session"


def start_nginx(directory, root):
    """nginx serving `root` on a free loopback port; returns the port and its command line."""
    port = free_port()
    os.makedirs(os.path.join(directory, "tmp"))
    user = "user root;\n" if os.geteuid() == 0 else ""
    temp = os.path.join(directory, "tmp")
    with open(os.path.join(directory, "nginx.conf"), "w") as f:
        f.write(user + "worker_processes 1;\ndaemon off;\n"
                f"error_log {directory}/error.log warn;\npid {directory}/nginx.pid;\n"
                "events { worker_connections 64; }\n"
                "http {\n  access_log off;\n"
                f"  client_body_temp_path {temp};\n  proxy_temp_path {temp};\n  fastcgi_temp_path {temp};\n"
                f"  uwsgi_temp_path {temp};\n  scgi_temp_path {temp};\n"
                "  types { application/rss+xml xml; application/atom+xml atom; application/x-bittorrent torrent; }\n"
                f"  server {{\n    listen 127.0.0.1:{port};\n    root {root};\n  }}\n}}\n")
    return port, ["nginx", "-p", directory, "-c", os.path.join(directory, "nginx.conf")]


def rss_feed(count):
    """An RSS 2.0 feed of `count` matching 1080p episodes, each with a .torrent enclosure,
    and as many 720p ones the rule leaves out."""
    items = []
    for i in range(1, count + 1):
        for quality in ("1080p", "720p"):
            items.append(f"<item><title>Harbour Episode {i:02d} {quality}</title><guid>harbour-{i}-{quality}</guid>"
                         f"<enclosure url=\"http://127.0.0.1:9/harbour-{i}-{quality}.torrent\" "
                         "type=\"application/x-bittorrent\" length=\"1000\"/></item>")
    return ("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Harbour</title>"
            + "".join(items) + "</channel></rss>")


def atom_feed(torrent_url, magnet):
    """An Atom feed of a .torrent entry and a magnet entry (its "&"s escaped, as XML needs)."""
    return ("<?xml version=\"1.0\" encoding=\"utf-8\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Field</title>"
            f"<entry><title>{SEED_TITLE}</title><id>field-1</id>"
            f"<link rel=\"enclosure\" type=\"application/x-bittorrent\" href=\"{torrent_url}\"/></entry>"
            "<entry><title>Field Notes Magnet</title><id>field-2</id>"
            f"<link href=\"{escape(magnet)}\"/></entry></feed>")


@unittest.skipUnless(PROGRAM and CLI and shutil.which("Xvfb") and shutil.which("openbox") and shutil.which("xdotool")
                     and shutil.which("nginx") and shutil.which("opentracker") and shutil.which("mktorrent")
                     and os.path.exists(SYSTEM_PYTHON), "the desktop tools are not installed")
class RSSDesktopTests(unittest.TestCase):
    def setUp(self):
        self.desktop = SettingsDesktop()
        self.nginx = None
        d = self.desktop
        self.saves = os.path.join(d.dir, "home", "Downloads")
        os.makedirs(self.saves)
        settings = d.settings()
        settings.update({"defaultSaveDirectoryPath": self.saves, "listenPort": free_port()})
        d.write_settings(settings)

    def tearDown(self):
        if self.nginx:
            self.nginx.terminate()
            self.nginx.wait(timeout=120)
        self.desktop.close()

    def swarm(self):
        """A seed of one file behind opentracker; returns its .torrent."""
        d = self.desktop
        work = os.path.join(d.dir, "swarm")
        seed_dir = os.path.join(work, "seed")
        os.makedirs(seed_dir)
        with open(os.path.join(seed_dir, "session.wav"), "wb") as f:
            f.write(os.urandom(400 * 1000))
        tracker_port = free_port()
        metainfo = os.path.join(work, "session.torrent")
        subprocess.run(["mktorrent", "-a", f"http://127.0.0.1:{tracker_port}/announce", "-l", "15", "-o", metainfo,
                        os.path.join(seed_dir, "session.wav")], check=True, capture_output=True)
        self.assertTrue(loopback_swarm.serve(d, work, metainfo, seed_dir, tracker_port), "the seed never started")
        return metainfo

    def serve_feeds(self, metainfo):
        d = self.desktop
        root = os.path.join(d.dir, "www")
        os.makedirs(root)
        shutil.copy(metainfo, os.path.join(root, "session.torrent"))
        port, argv = start_nginx(os.path.join(d.dir, "nginx"), root)
        base = f"http://127.0.0.1:{port}"
        magnet = "magnet:?xt=urn:btih:" + "d" * 40 + "&dn=notes"
        with open(os.path.join(root, "field.atom"), "w") as f:
            f.write(atom_feed(base + "/session.torrent", magnet))
        with open(os.path.join(root, "harbour.xml"), "w") as f:
            f.write(rss_feed(30))
        # Stopped by its own signal in tearDown: a killed master leaves its worker behind.
        self.nginx = subprocess.Popen(argv, env=d.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_for(lambda: subprocess.run(["curl", "-sf", base + "/harbour.xml"],
                                                        capture_output=True).returncode == 0, limit=60))
        return base

    def open_rss(self):
        d = self.desktop
        d.unlock_keyring()
        d.start()
        d.show_page(RSS_ROW, lambda: d.find(CHECK_ALL, role="push button"), prefix=True)

    def add_rule(self, url, name="", include=""):
        d = self.desktop
        for placeholder, text in ((NAME_FIELD, name), (URL_FIELD, url), (INCLUDE_FIELD, include)):
            if text:
                field = d.control(placeholder, "text")
                self.assertTrue(field, placeholder)
                d.click(field)
                d.x("xdotool", "key", "ctrl+a")
                d.x("xdotool", "type", "--delay", "5", text)
        d.click(d.control(ADD_RULE, "push button"))

    def rules(self):
        return self.desktop.read_settings().get("rssRules", [])

    def labels(self):
        """The page's labels, on screen or below its fold (an object scrolled out of view is
        not "showing")."""
        return [o["name"] for o in self.desktop.objects() if o["role"] == "label"]

    def test_rules_check_list_the_first_25_matches_and_a_listed_torrent_downloads(self):
        d = self.desktop
        base = self.serve_feeds(self.swarm())
        self.open_rss()

        # Matches are only listed, not queued by themselves: the list's Download queues one.
        auto = d.control(AUTO_DOWNLOAD, "check box")
        self.assertTrue(auto, "no auto-download box")
        d.click(auto)

        # A blank name takes the feed's address; the address is trimmed.
        atom = base + "/field.atom"
        self.add_rule("  " + atom + " ")
        self.assertTrue(wait_for(lambda: [r["name"] for r in self.rules()] == [atom], limit=60), self.rules())
        self.assertEqual(self.rules()[0]["feedURL"], atom)
        self.add_rule(base + "/harbour.xml", name="Harbour", include="1080p")
        self.add_rule(base + "/missing.xml", name="Gone")
        self.assertTrue(wait_for(lambda: [r["name"] for r in self.rules()] == [atom, "Harbour", "Gone"], limit=60),
                        self.rules())
        self.assertEqual(self.rules()[1]["includePattern"], "1080p")
        self.assertEqual(len({r["id"] for r in self.rules()}), 3)
        self.assertEqual([r["autoDownload"] for r in self.rules()], [False, False, False])

        d.click(d.control(CHECK_ALL, "push button"))
        banner = d.alert(r"Scanned 3 feed\(s\).*", limit=180)
        self.assertTrue(banner, f"{d.shown()}\n{d.log()}")
        headline, steps = banner
        self.assertEqual(headline, "Scanned 3 feed(s): 32 match(es) (1 error)")
        # A step per feed: the counts of the two that answered and the 404's error.
        self.assertEqual(steps[:2], [atom + " (2)", "Harbour (30)"])
        self.assertEqual(len(steps), 3, steps)
        self.assertTrue(steps[2].startswith("Gone: ") and "404" in steps[2], steps)
        shown = self.labels()
        # Each rule's row carries its outcome.
        self.assertIn("30 matches", shown)
        self.assertIn("2 matches", shown)
        # The first 25 matches, in rule order: the Atom feed's two, then 23 episodes.
        rows = [n for n in shown if re.fullmatch(r"Harbour Episode \d\d 1080p|Field Notes Magnet|" + SEED_TITLE, n)]
        self.assertEqual(len(rows), 25, rows)
        self.assertEqual(rows[:2], [SEED_TITLE, "Field Notes Magnet"])
        self.assertNotIn("Harbour Episode 24 1080p", rows)
        self.assertFalse([n for n in shown if "720p" in n])
        self.assertIn(atom + " · .torrent", shown)
        self.assertIn(atom + " · Magnet", shown)
        saved = {r["name"]: r for r in self.rules()}
        self.assertEqual(saved["Harbour"]["lastItemCount"], 30)
        self.assertIn("404", saved["Gone"].get("lastError", ""))

        # The first row's Download adds the seed's torrent, which then downloads. Focus on the
        # first row's button scrolls the row into view.
        self.assertTrue(wait_for(lambda: d.focus("Download", "push button"), limit=60))

        def seed_row_button():
            title = d.find(SEED_TITLE, role="label")
            if not title:
                return None
            return next((o for o in d.objects() if o["role"] == "push button" and o["name"] == "Download"
                         and o["showing"]
                         and abs((o["box"][1] + o["box"][3] // 2) - (title["box"][1] + title["box"][3] // 2)) < 30),
                        None)
        button = wait_for(seed_row_button, limit=120, step=0.3)
        self.assertTrue(button, "no Download button on the seed's row")
        d.click(button)
        done = os.path.join(self.saves, "session.wav")
        with open(os.path.join(d.dir, "swarm", "seed", "session.wav"), "rb") as f:
            expected = f.read()

        def downloaded():
            try:
                with open(done, "rb") as f:
                    return f.read() == expected
            except OSError:
                return False
        self.assertTrue(wait_for(downloaded, limit=300), "the listed torrent was not downloaded from the seed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
