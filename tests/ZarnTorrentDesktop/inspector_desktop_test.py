#!/usr/bin/env python3
"""The inspector as a user meets it, on the real engine under Xvfb and a private session
bus, worked through AT-SPI and xdotool: trackers added by hand showing opentracker's
counts and a held re-announce; a peer on 127.0.0.2 added by address, banned and refused
when it dials back; a video streamed to a stand-in player and read by ffprobe; a .desktop
file revealed, never opened; speed presets, recheck and move checked in the saved queue."""
import json
import os
import re
import shutil
import subprocess
import sys
import unittest
import urllib.request

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_swarm  # noqa: E402
from desktop_program_test import CLI, PROGRAM, wait_for  # noqa: E402
from workspace_desktop_test import PEERS, SYSTEM_PYTHON, Workspace, free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "Inspector Sample"
# Where the program's player search finds mpv first; the stand-in is bound over it.
PLAYER_PATHS = ("/usr/local/bin/mpv", "/usr/bin/mpv", "/bin/mpv")


def inside(box, outer):
    x, y, w, h = box
    ox, oy, ow, oh = outer
    return ox <= x + w // 2 <= ox + ow and oy <= y + h // 2 <= oy + oh


class Inspector(Workspace):
    def within(self, card, name, role="push button"):
        """The showing object of that name and role drawn inside `card`."""
        if not card:
            return None
        for item in self.objects():
            if item["name"] == name and item["role"] == role and item["showing"] and item["box"] \
                    and inside(item["box"], card["box"]):
                return item
        return None

    def card(self, name):
        """A list item (a file, peer or tracker card) of that name, or a file card whose path
        ends with it."""
        for item in self.objects():
            if item["role"] == "list item" and item["showing"] and item["box"] \
                    and (item["name"] == name or item["name"].endswith("/" + name)):
                return item
        return None

    def labels_in(self, card):
        """The texts of the showing labels drawn inside `card`."""
        return [item["name"] for item in self.objects() if item["role"] == "label" and item["showing"]
                and item["box"] and inside(item["box"], card["box"])] if card else []

    def alerts(self):
        return [item["name"] for item in self.objects() if item["role"] == "alert" and item["showing"]]

    def banner(self, pattern, limit=180):
        """The headline of the banner (read as one alert) matching `pattern` whole, scrolled
        into the pane (a banner under the buttons may be drawn below the pane's visible part)."""
        def lookup():
            return next((item for item in self.objects() if item["role"] == "alert" and item["box"]
                         and re.fullmatch(pattern, item["name"])), None)
        found = self.scroll_to(lookup, limit=limit)
        return found["name"] if found else None

    def pane(self):
        return self.find(NAME, role="panel")

    def scroll_to(self, lookup, limit=60):
        """Finds an inspector control, scrolling the tab down until it is inside the pane."""
        def found():
            item, pane = lookup(), self.pane()
            if item and pane and inside(item["box"], pane["box"]):
                return item
            if pane:
                x, y, w, h = pane["box"]
                self.x("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h * 2 // 3))
                self.x("xdotool", "click", "--repeat", "3", "--delay", "40", "4" if item and item["box"][1] < y else "5")
            return None
        return wait_for(found, limit=limit, step=0.3)

    def select(self, name, argv=None):
        """Starts the program (or `argv`), widens its window and selects the card of `name`
        until the inspector shows it; the process and the window."""
        process = subprocess.Popen(argv or [PROGRAM], env=self.env, stdout=subprocess.DEVNULL, stderr=self.files[1])
        self.processes.append(process)
        window = wait_for(self.window)
        if window is None:
            raise AssertionError("the main window never showed")
        self.x("xdotool", "windowsize", "--sync", window, "1560", "960")
        card = wait_for(lambda: self.find(name + ", ", prefix=True, role="list item"), limit=180)
        if not card:
            raise AssertionError(f"the torrent's card never showed: {self.shown()}")
        self.click(card)
        if not wait_for(self.pane, limit=120):
            raise AssertionError("the inspector never showed the torrent")
        return process, window

    def shown(self):
        """What the program shows and logged, for a failure's message."""
        names = [(o["role"], o["name"]) for o in self.objects() if o["showing"] and o["name"]]
        with open(os.path.join(self.dir, "program.log"), errors="replace") as f:
            return f"{names}\n{f.read()[-3000:]}"

    def tab(self, title):
        """Clicks the inspector's tab pill of that title (the pills read as buttons); the
        pill, or None when it never shows."""
        pill = wait_for(lambda: self.within(self.pane(), title), limit=60)
        if pill:
            self.click(pill)
        return pill

    def type_into(self, field, text):
        self.click(field)
        self.x("xdotool", "key", "ctrl+a")
        self.x("xdotool", "type", "--delay", "5", text)
        self.x("xdotool", "key", "Return")


@unittest.skipUnless(PROGRAM and CLI and shutil.which("Xvfb") and shutil.which("openbox") and shutil.which("opentracker")
                     and shutil.which("xdotool") and shutil.which("mktorrent") and os.path.exists(SYSTEM_PYTHON),
                     "the desktop tools are not installed")
class InspectorDesktopTests(unittest.TestCase):
    def setUp(self):
        self.desktop = Inspector()
        d = self.desktop
        self.work = os.path.join(d.dir, "swarm")
        self.saves = os.path.join(d.dir, "home", "Downloads")
        os.makedirs(self.saves)
        self.listen_port = free_port()
        settings = d.settings()
        settings.update({"listenPort": self.listen_port, "defaultSaveDirectoryPath": self.saves})
        d.write_settings(settings)
        # Stand-ins the program reaches by name on PATH: xdg-open records what it was given.
        self.bin = os.path.join(d.dir, "bin")
        os.makedirs(self.bin)
        self.opened = os.path.join(d.dir, "xdg-open.log")
        self.stand_in(os.path.join(self.bin, "xdg-open"), self.opened)
        d.env["PATH"] = self.bin + ":" + d.env["PATH"]
        self.file_manager = os.path.join(d.dir, "file-manager.log")
        d.spawn([SYSTEM_PYTHON, os.path.join(HERE, "file_manager_stand_in.py"), self.file_manager])
        self.assertTrue(wait_for(lambda: os.path.exists(self.file_manager), limit=60))

    def tearDown(self):
        self.desktop.close()

    @staticmethod
    def stand_in(path, log):
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{log}"\n')
        os.chmod(path, 0o755)

    # MARK: - The swarm

    def swarm(self, announce_in_torrent, seeded=True):
        """A three-file torrent (a short video, a .desktop file, a note) seeded by
        python3-libtorrent on 127.0.0.1 and announced to opentracker, or with no seed nor
        tracker at all. Returns the .torrent, its info hash (None unseeded) and the
        announce URL."""
        d = self.desktop
        seed_dir = os.path.join(self.work, "seed")
        content = os.path.join(seed_dir, NAME)
        os.makedirs(content)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=15",
                        "-c:v", "mpeg4", "-q:v", "6", os.path.join(content, "clip.mkv")], check=True, timeout=300)
        self.marker = os.path.join(d.dir, "desktop-entry-ran")
        with open(os.path.join(content, "launcher.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Launcher\nExec=touch {self.marker}\n")
        with open(os.path.join(content, "notes.txt"), "w") as f:
            f.write("Field notes.\n" * 200)
        tracker_port = free_port()
        announce = f"http://127.0.0.1:{tracker_port}/announce"
        metainfo = os.path.join(self.work, "sample.torrent")
        argv = ["mktorrent", "-l", "15", "-o", metainfo] + (["-a", announce] if announce_in_torrent else [])
        subprocess.run(argv + [content], check=True, capture_output=True)
        if not seeded:
            return metainfo, None, announce
        info_hash = loopback_swarm.serve(d, self.work, metainfo, seed_dir, tracker_port)
        self.assertTrue(info_hash, "the seed never started or was not announced")
        return metainfo, info_hash, announce

    def record(self):
        """The sample's record in the engine's saved queue."""
        try:
            with open(os.path.join(self.desktop.state, "queue.json")) as f:
                queue = json.load(f)
        except (OSError, ValueError):
            return None
        records = queue if isinstance(queue, list) else queue.get("torrents", [])
        return next((r for r in records if isinstance(r, dict) and r.get("displayName") == NAME), None)

    def open_inspector(self, metainfo, launch_argv=None):
        """Queues the torrent, starts the program and selects the torrent's card."""
        subprocess.run([CLI, "add", metainfo], env=self.desktop.env, check=True, capture_output=True)
        return self.desktop.select(NAME, launch_argv)[1]

    def shown(self):
        return self.desktop.shown()

    def tab(self, title):
        self.assertTrue(self.desktop.tab(title), title)

    def wait_seeding(self):
        self.assertTrue(wait_for(lambda: self.desktop.find(NAME + ", Seeding", role="list item"), limit=300),
                        "the download never finished")

    def seeding_tab(self, title):
        """The seeded sample downloaded through its tracker, with the inspector on `title`."""
        metainfo, _, _ = self.swarm(announce_in_torrent=True)
        self.open_inspector(metainfo)
        self.wait_seeding()
        self.tab(title)

    # MARK: - Trackers

    @staticmethod
    def scrape(announce, info_hash):
        """opentracker's own (seeders, leechers) for the torrent, from its scrape."""
        quoted = "".join("%" + info_hash[i:i + 2] for i in range(0, 40, 2))
        url = announce.replace("/announce", "/scrape") + "?info_hash=" + quoted
        with urllib.request.urlopen(url, timeout=10) as reply:
            body = reply.read()
        complete = re.search(rb"8:completei(\d+)e", body)
        incomplete = re.search(rb"10:incompletei(\d+)e", body)
        return (int(complete.group(1)), int(incomplete.group(1))) if complete and incomplete else None

    def test_added_trackers_show_opentrackers_counts_and_a_held_reannounce_its_busy_label(self):
        d = self.desktop
        metainfo, info_hash, announce = self.swarm(announce_in_torrent=False)
        self.open_inspector(metainfo)
        self.tab("Trackers")

        field = wait_for(lambda: d.find("Add tracker (udp:// or https://)…", role="text"), limit=60)
        self.assertTrue(field, "no tracker entry")
        d.type_into(field, announce)
        card = wait_for(lambda: d.card(announce), limit=120)
        self.assertTrue(card, "the added tracker has no card")

        # The card shows what opentracker counts: the seed, and this program once it has
        # the data (it downloads from the seed the tracker handed out, then seeds too).
        def shown_counts():
            texts = [t for t in d.labels_in(d.card(announce)) if re.fullmatch(r"S:\d+ L:\d+ P:\d+", t)]
            if not texts:
                return None
            seeders, leechers, peers = (int(v) for v in re.findall(r"\d+", texts[0]))
            return texts[0] if (seeders, leechers) == self.scrape(announce, info_hash) and peers >= 1 else None
        counts = wait_for(shown_counts, limit=180)
        self.assertTrue(counts, f"{d.labels_in(d.card(announce))} against {self.scrape(announce, info_hash)}")
        self.assertIn("OK (", " ".join(d.labels_in(d.card(announce))))
        # Kept in the saved queue, after the public trackers the torrent was given while it listed none.
        self.assertTrue(wait_for(lambda: ((self.record() or {}).get("extraTrackers") or [None])[-1] == announce,
                                 limit=60), self.record())
        trackers_before = self.record()["extraTrackers"]

        # A second tracker whose answers the test holds back.
        hold = os.path.join(self.work, "hold")
        status = os.path.join(self.work, "held-tracker.json")
        d.spawn([SYSTEM_PYTHON, os.path.join(PEERS, "held_tracker.py"), status, hold])
        self.assertTrue(wait_for(lambda: os.path.exists(status), limit=60))
        with open(status) as f:
            held = f"http://127.0.0.1:{json.load(f)['port']}/announce"
        d.type_into(d.find("Add tracker (udp:// or https://)…", role="text"), held)
        self.assertTrue(wait_for(lambda: d.card(held), limit=120), "the second tracker has no card")

        def announces():
            with open(status) as f:
                return json.load(f)["announces"]
        self.assertTrue(wait_for(lambda: announces() >= 1, limit=120), "the second tracker was never asked")
        open(hold, "w").close()
        button = wait_for(lambda: d.find("Reannounce", role="push button"), limit=60)
        self.assertTrue(button)
        # The program waits 15 s for a tracker's answer, so the busy label shows at most that
        # long: one object is watched for it, as a walk of the whole tree can take longer on a
        # loaded machine. The hold ends as soon as the label is seen.
        watch = d.watch("push button", "Reannounce", "--name", "Announcing…")
        self.assertTrue(watch, "the Reannounce button was not found")
        d.click(button)
        busy = d.seen(watch)
        os.remove(hold)
        self.assertTrue(busy, "no busy label while the tracker held its answer")
        # The two on loopback answer; the public trackers the torrent was given while it
        # listed none cannot be reached from here.
        trackers = len([o for o in d.objects() if o["role"] == "list item" and o["showing"]
                        and re.match(r"(udp|https?)://", o["name"])])
        banner = d.banner(rf"[12]/{trackers} trackers responded · \d+ peer\(s\) found", limit=120)
        self.assertTrue(banner, d.alerts())
        self.assertTrue(wait_for(lambda: d.find("Reannounce", role="push button"), limit=60))

        # Remove takes the held tracker off the torrent and out of the saved queue.
        remove = d.within(d.card(held), "Remove tracker")
        self.assertTrue(remove)
        d.click(remove)
        self.assertTrue(wait_for(lambda: not d.card(held), limit=60))
        self.assertTrue(wait_for(lambda: self.record()["extraTrackers"] == trackers_before, limit=60), self.record())

    # MARK: - Peers

    def redial_peer(self, metainfo, address, name):
        """A python3-libtorrent leecher listening on `address`; returns its status file and
        the file that tells it to dial."""
        status = os.path.join(self.work, name + ".json")
        dial = os.path.join(self.work, name + ".dial")
        save = os.path.join(self.work, name)
        os.makedirs(save)
        env = dict(self.desktop.env, ZARN_SEED_LISTEN=f"{address}:0")
        self.desktop.processes.append(subprocess.Popen(
            [SYSTEM_PYTHON, os.path.join(PEERS, "libtorrent_redial_peer.py"), metainfo, save, status, dial], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.assertTrue(wait_for(lambda: os.path.exists(status), limit=120), f"the peer on {address} never started")
        return status, dial

    @staticmethod
    def peer_state(status):
        with open(status) as f:
            return json.load(f)

    def test_a_peer_added_by_address_appears_and_once_banned_goes_and_is_refused_on_redial(self):
        d = self.desktop
        # No seed: the download never ends, so the torrent keeps dialling the peers it is
        # given (a seeding torrent dials no one), and the two peers learn of it only by dialling.
        metainfo, _, _ = self.swarm(announce_in_torrent=False, seeded=False)
        banned_status, banned_dial = self.redial_peer(metainfo, "127.0.0.2", "banned")
        other_status, other_dial = self.redial_peer(metainfo, "127.0.0.3", "other")
        self.open_inspector(metainfo)
        self.tab("Peers")

        field = wait_for(lambda: d.find("Add peer (ip:port)…", role="text"), limit=60)
        self.assertTrue(field, "no peer entry")
        address = f"127.0.0.2:{self.peer_state(banned_status)['port']}"
        # Spaces around the address are the view model's to trim.
        d.type_into(field, "  " + address + " ")
        card = wait_for(lambda: d.card(address), limit=120)
        self.assertTrue(card, f"the added peer has no card: {self.peer_state(banned_status)} {self.shown()}")
        self.assertTrue(wait_for(lambda: self.peer_state(banned_status)["connected"], limit=60))

        ban = d.within(card, "Ban peer IP (127.0.0.2)")
        self.assertTrue(ban, "no ban button on the card")
        d.click(ban)
        self.assertTrue(wait_for(lambda: not d.card(address) and not d.find("127.0.0.2:", prefix=True, role="list item"),
                                 limit=120), f"the banned peer's card stayed: {self.shown()}")
        self.assertTrue(wait_for(lambda: not self.peer_state(banned_status)["connected"], limit=60),
                        "the banned peer stayed connected")

        # Both dial back: the other address gets in, the banned one never passes the handshake.
        for dial in (banned_dial, other_dial):
            with open(dial, "w") as f:
                f.write(f"127.0.0.1:{self.listen_port}")
        self.assertTrue(wait_for(lambda: d.find("127.0.0.3:", prefix=True, role="list item"), limit=180),
                        "a peer dialling in was not taken")
        self.assertTrue(wait_for(lambda: self.peer_state(banned_status)["dials"] >= 5, limit=180))
        self.assertEqual(self.peer_state(banned_status)["connected_while_dialling"], [])
        self.assertFalse(d.find("127.0.0.2:", prefix=True, role="list item"))
        self.assertTrue(self.peer_state(other_status)["connected_while_dialling"])

    # MARK: - Files

    def player_binding(self):
        """The program's launch line in a private mount namespace with the stand-in player
        bound over the mpv the player search finds first, and the stand-in's log; None
        where mount namespaces cannot be made."""
        target = next((p for p in PLAYER_PATHS if os.path.isfile(p)), None)
        if target is None or os.geteuid() != 0 or not shutil.which("unshare"):
            return None, None
        log = os.path.join(self.desktop.dir, "player.log")
        player = os.path.join(self.desktop.dir, "player")
        self.stand_in(player, log)
        argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh", player, target, PROGRAM]
        return argv, log

    def test_files_tab_opens_a_note_and_only_reveals_a_desktop_file(self):
        d = self.desktop
        self.seeding_tab("Files")

        # A note opens with its default application.
        note = wait_for(lambda: d.card("notes.txt"), limit=120)
        self.assertTrue(note, "no card for the note")
        d.click(d.scroll_to(lambda: d.within(d.card("notes.txt"), "Open completed file")))

        def opened():
            if not os.path.exists(self.opened):
                return ""
            with open(self.opened) as f:
                return f.read()
        self.assertTrue(wait_for(lambda: opened().rstrip().endswith("/notes.txt"), limit=60), "the note was not opened")

        # A .desktop file is shown in the file manager and never run nor opened.
        open_button = d.scroll_to(lambda: d.within(d.card("launcher.desktop"), "Open completed file"))
        self.assertTrue(open_button)
        d.click(open_button)

        def revealed():
            with open(self.file_manager) as f:
                return any(line.startswith("ShowItems file://") and line.rstrip().endswith("/launcher.desktop")
                           for line in f)
        self.assertTrue(wait_for(revealed, limit=60), "the .desktop file was not revealed")
        self.assertNotIn("launcher.desktop", opened())
        self.assertFalse(os.path.exists(self.marker))

    def test_a_video_streams_to_the_player_and_ffprobe_reads_it(self):
        d = self.desktop
        metainfo, _, _ = self.swarm(announce_in_torrent=True)
        argv, player_log = self.player_binding()
        if argv is None:
            self.skipTest("no mount namespace for the stand-in player")
        self.open_inspector(metainfo, argv)
        self.wait_seeding()
        self.tab("Files")
        stream = d.scroll_to(lambda: d.within(d.card("clip.mkv"), "Stream immediately in mpv/VLC while downloading!"))
        self.assertTrue(stream, "no stream button on the video")
        d.click(stream)
        self.assertTrue(wait_for(lambda: os.path.exists(player_log), limit=120),
                        f"the player was not started: {self.shown()}")
        with open(player_log) as f:
            url = f.read().split()[-1]
        self.assertTrue(url.startswith("http://127.0.0.1:"), url)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height", "-of",
                                "csv=p=0", url], capture_output=True, text=True, timeout=120)
        self.assertEqual(probe.stdout.split(), ["video,320,240"], probe.stderr)

    # MARK: - Overview

    def choose(self, combo_name, key, steps):
        """Moves a speed picker `steps` entries along with the keyboard (its menu's entries
        are not on the accessibility bus) and takes the entry."""
        d = self.desktop
        combo = d.scroll_to(lambda: d.find(combo_name, role="combo box"))
        self.assertTrue(combo, combo_name)
        d.click(combo)
        for _ in range(steps):
            d.x("xdotool", "key", "--delay", "120", key)
        d.x("xdotool", "key", "Return")

    def test_overview_presets_keep_the_other_limit_and_recheck_ends_in_its_banner(self):
        d = self.desktop
        self.seeding_tab("Overview")

        # Absent limits read Unlimited; a download preset leaves the upload limit as it was.
        self.choose("Upload", "Down", 2)  # 250 KB/s
        self.assertTrue(wait_for(lambda: (self.record() or {}).get("uploadLimitBytesPerSec") == 250000, limit=60),
                        self.record())
        self.assertNotIn("downloadLimitBytesPerSec", self.record())
        self.choose("Download", "Down", 3)  # 2 MB/s
        self.assertTrue(wait_for(lambda: self.record().get("downloadLimitBytesPerSec") == 2000000, limit=60),
                        self.record())
        self.assertEqual(self.record()["uploadLimitBytesPerSec"], 250000)
        self.choose("Download", "Up", 3)  # Unlimited
        self.assertTrue(wait_for(lambda: "downloadLimitBytesPerSec" not in self.record(), limit=60), self.record())
        self.assertEqual(self.record()["uploadLimitBytesPerSec"], 250000)

        # Recheck of the complete download.
        recheck = d.scroll_to(lambda: d.find("Recheck", role="push button"))
        self.assertTrue(recheck)
        d.click(recheck)
        banner = d.banner(r"Verified complete — (\d+)/\1 pieces OK \(100%\)")
        self.assertTrue(banner, d.alerts())

    def test_move_folder_ends_in_its_banner(self):
        d = self.desktop
        self.seeding_tab("Overview")
        # Move Folder into a folder chosen in the folder panel.
        target = os.path.join(self.saves, "Moved Here")
        os.makedirs(target)
        move = d.scroll_to(lambda: d.find("Move Folder…", role="push button"))
        self.assertTrue(move)
        d.click(move)
        folder = wait_for(lambda: d.find("Moved Here", role="label"), limit=120)
        self.assertTrue(folder, "the folder panel never listed the target")
        d.click(folder)
        accept = wait_for(lambda: d.find("Open", role="push button"), limit=60)
        self.assertTrue(accept)
        d.click(accept)
        banner = d.banner(r"Moved 3 file\(s\) \(.+\) to Moved Here")
        self.assertTrue(banner, d.alerts())
        for name in ("clip.mkv", "launcher.desktop", "notes.txt"):
            self.assertTrue(os.path.isfile(os.path.join(target, NAME, name)), name)
        self.assertFalse(os.path.exists(os.path.join(self.saves, NAME, "notes.txt")))
        self.assertTrue(wait_for(lambda: os.path.realpath(self.record()["saveDirectoryPath"]) == os.path.realpath(target),
                                 limit=60), self.record())


if __name__ == "__main__":
    unittest.main(verbosity=2)
