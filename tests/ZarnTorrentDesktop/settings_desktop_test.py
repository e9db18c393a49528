#!/usr/bin/env python3
"""The settings page as a user meets it, on the real engine under Xvfb and a private session
bus, worked through AT-SPI and xdotool. Each change is read back from "settings.json" and
seen in what the engine does: the port it listens on, the peers it takes from peer
exchange, a download no longer held by a limit, a .torrent dropped in the watch folder, and
the login entry on disk."""
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_swarm  # noqa: E402
from desktop_program_test import CLI, PROGRAM, queue_records, wait_for  # noqa: E402
from workspace_desktop_test import HERE, SYSTEM_PYTHON, Workspace, free_port  # noqa: E402

SETTINGS_ROW = "Engine & Shield"
PORT_LABEL = "Incoming TCP Listen Port:"
PEX_SWITCH = "Peer Exchange / PEX (BEP 11) & LAN LSD (BEP 14)"
LOGIN_SWITCH = "Launch ZarnTorrent at Linux login"
DOWNLOAD_LIMIT = "Global Download Limit"
WATCH_BUTTON = "Select Watch Folder…"


def listens(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=5):
            return True
    except OSError:
        return False


class SettingsDesktop(Workspace):
    def geometry(self, window):
        out = self.x("xdotool", "getwindowgeometry", "--shell", window).stdout.split()
        g = dict(line.split("=") for line in out)
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def launch(self, *args):
        # Started from the home folder, as from a desktop menu.
        return self.spawn([PROGRAM, *args], stderr=self.files[1], cwd=os.path.join(self.dir, "home"))

    def unlock_keyring(self):
        """A fresh, unlocked login keyring on the session bus, so the plug-ins' secrets are
        read without a prompt no one answers."""
        subprocess.run(["sh", "-c", "printf test-password | gnome-keyring-daemon --unlock --components=secrets"],
                       env=self.env, check=True, capture_output=True, timeout=120)

    def start(self):
        """Starts the program; returns its window, made large enough for the pages."""
        self.launch()
        window = wait_for(self.window)
        if window is None:
            raise AssertionError("the main window never showed: " + self.log())
        self.x("xdotool", "windowsize", "--sync", window, "1560", "960")
        self.window_id = window
        return window

    def show_page(self, row_name, ready, prefix=False):
        """Clicks the sidebar row until the page it opens is ready (the rows move while the
        program fills in its counts)."""
        # Where the row was before the last scroll up: a row near the top that a scroll
        # no longer moves is the sidebar's first, in view, and is clicked.
        above = {"at": None}

        def shown():
            if ready():
                return True
            row = self.find(row_name, role="push button", prefix=prefix)
            if row:
                x, y, w, h = self.geometry(self.window_id)
                centre = row["box"][1] + row["box"][3] // 2
                down = centre > y + h - 110
                up = not down and centre < y + 215 and above["at"] != centre
                if down or up:
                    # Below or above the sidebar's visible part: scroll it first.
                    above["at"] = centre if up else None
                    self.x("xdotool", "mousemove", "--sync", str(row["box"][0] + row["box"][2] // 2), str(y + h // 2))
                    self.x("xdotool", "click", "--repeat", "5", "--delay", "40", "5" if down else "4")
                else:
                    self.click(row)
            return ready()
        if not wait_for(shown, limit=180, step=2):
            raise AssertionError(f"the page of {row_name} never showed: {self.shown()}")

    def open_settings(self):
        """Starts the program and shows the settings page; returns the window."""
        window = self.start()
        self.show_page(SETTINGS_ROW, lambda: self.find("Bind to Interface (Kill-Switch):", role="combo box"))
        return window

    def shown(self):
        """What the program shows, for a failure's message."""
        return [(o["role"], o["name"]) for o in self.objects() if o["showing"] and o["name"]]

    def log(self):
        with open(os.path.join(self.dir, "program.log"), errors="replace") as f:
            return f.read()[-3000:]

    def focus(self, name, role):
        """Moves keyboard focus to the showing control of that name and role, as a screen
        reader does; the page then scrolls it into view."""
        return subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "atspi_focus.py"), self.APPLICATION, role, name],
                              env=self.env, capture_output=True, timeout=120).returncode == 0

    def control(self, name, role, limit=240):
        """The settings control of that name and role, wholly inside the page's visible part:
        the control is given keyboard focus, and the page scrolls to the focused control.
        (A control half under the page's lower edge already counts as showing, and a click at
        its centre would land on whatever lies below the page.)"""
        last = {"box": None, "focused": False}

        def found():
            if not last["focused"]:
                last["focused"] = self.focus(name, role)
                return None
            item = self.find(name, role=role)
            if item:
                # Only a box read twice alike is where a click will land.
                if item["box"] == last["box"]:
                    return item
                last["box"] = item["box"]
                return None
            last["box"] = None
            last["focused"] = False
            return None
        return wait_for(found, limit=limit, step=0.3)

    def label_matching(self, pattern, limit=180):
        def match():
            for item in self.objects():
                if item["role"] == "label" and item["showing"] and re.fullmatch(pattern, item["name"]):
                    return item["name"]
            return None
        return wait_for(match, limit=limit)

    def alert(self, pattern, limit=180):
        """The first showing alert (an action's banner) whose headline matches `pattern`:
        its headline and its step lines."""
        def match():
            for item in self.objects():
                if item["role"] == "alert" and item["showing"] and re.fullmatch(pattern, item["name"]):
                    return item["name"], item.get("description", "").split("\n")
            return None
        return wait_for(match, limit=limit)

    def type_into(self, field, text):
        self.click(field)
        self.x("xdotool", "key", "ctrl+a")
        self.x("xdotool", "type", "--delay", "5", text)
        self.x("xdotool", "key", "Return")

    def read_settings(self):
        try:
            return self.settings()
        except (OSError, ValueError):  # not written yet
            return {}


def bencode_pex(peers):
    """A ut_pex message body adding `peers` ((host, port) pairs)."""
    compact = b"".join(socket.inet_aton(h) + p.to_bytes(2, "big") for h, p in peers)
    flags = b"\x00" * len(peers)
    return (b"d5:added" + str(len(compact)).encode() + b":" + compact
            + b"7:added.f" + str(len(flags)).encode() + b":" + flags + b"e")


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("the engine closed the connection")
        data += chunk
    return data


def announce_by_pex(port, info_hash, peers, source="127.0.0.1"):
    """Dials the engine from `source` as a peer of the torrent, with the extension protocol,
    and sends one peer-exchange message listing `peers`. Returns the open socket (the engine
    reads the message only while the connection lives)."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0))
    reserved = bytearray(8)
    reserved[5] |= 0x10
    peer_id = b"-ZT0000-" + os.urandom(6).hex().encode()
    sock.sendall(b"\x13BitTorrent protocol" + bytes(reserved) + bytes.fromhex(info_hash) + peer_id)
    answer = read_exactly(sock, 68)
    if answer[28:48] != bytes.fromhex(info_hash):
        raise ConnectionError("the engine answered for another torrent")
    ours = b"d1:md6:ut_pexi1eee"
    sock.sendall((len(ours) + 2).to_bytes(4, "big") + b"\x14\x00" + ours)
    pex_id = None
    while pex_id is None:
        length = int.from_bytes(read_exactly(sock, 4), "big")
        body = read_exactly(sock, length) if length else b""
        if body[:2] == b"\x14\x00":
            found = re.search(rb"6:ut_pexi(\d+)e", body)
            if not found:
                raise ConnectionError("the engine offers no peer exchange")
            pex_id = int(found.group(1))
    message = bencode_pex(peers)
    sock.sendall((len(message) + 2).to_bytes(4, "big") + b"\x14" + bytes([pex_id]) + message)
    return sock


def listener(host):
    server = socket.socket()
    server.bind((host, 0))
    server.listen(4)
    return server


def dialled(server):
    return bool(select.select([server], [], [], 0)[0])


@unittest.skipUnless(PROGRAM and CLI and shutil.which("Xvfb") and shutil.which("openbox") and shutil.which("xdotool")
                     and shutil.which("mktorrent") and os.path.exists(SYSTEM_PYTHON),
                     "the desktop tools are not installed")
class SettingsDesktopTests(unittest.TestCase):
    def setUp(self):
        self.desktop = SettingsDesktop()
        self.saves = os.path.join(self.desktop.dir, "home", "Downloads")
        os.makedirs(self.saves)
        self.update_settings(defaultSaveDirectoryPath=self.saves, listenPort=free_port())

    def tearDown(self):
        self.desktop.close()

    def update_settings(self, **values):
        settings = self.desktop.settings()
        settings.update(values)
        self.desktop.write_settings(settings)

    def saved(self, predicate, limit=60):
        return wait_for(lambda: predicate(self.desktop.read_settings()), limit=limit)

    def typed_and_saved(self, label, text, predicate, tries=4):
        """Types `text` into the text field named `label` until the settings file shows it
        saved. On a loaded machine a click can land before the page has settled, and the keys
        then go elsewhere; typing the same text again changes nothing else."""
        for _ in range(tries):
            field = self.desktop.control(label, "text")
            if field:
                self.desktop.type_into(field, text)
                if self.saved(predicate, limit=45):
                    return True
        return False

    def queue_torrent(self, name, size=64 * 1024):
        """A .torrent of a generated file no peer has, queued through the command-line program."""
        d = self.desktop
        payload = os.path.join(d.dir, name)
        with open(payload, "wb") as f:
            f.write(os.urandom(size))
        metainfo = os.path.join(d.dir, name + ".torrent")
        subprocess.run(["mktorrent", "-a", "http://127.0.0.1:9/announce", "-o", metainfo, payload],
                       check=True, capture_output=True)
        os.remove(payload)
        subprocess.run([CLI, "add", metainfo], env=d.env, check=True, capture_output=True)
        return metainfo

    def queued_names(self):
        return [r.get("displayName") for r in queue_records(self.desktop.state)]

    # MARK: - Port

    def test_a_typed_port_is_clamped_saved_and_listened_on(self):
        d = self.desktop
        d.open_settings()
        field = d.control(PORT_LABEL, "text")
        self.assertTrue(field, "no port field")

        # Below the range: the lowest allowed port, which the engine then listens on.
        self.assertTrue(self.typed_and_saved(PORT_LABEL, "80", lambda s: s.get("listenPort") == 1024),
                        d.read_settings())
        self.assertTrue(d.label_matching(r"Listening :1024"), "the status line did not follow the engine")
        self.assertTrue(wait_for(lambda: listens(1024), limit=60), "the engine does not listen on 1024")

        # A port in range is taken as typed; the old listener closes.
        port = free_port()
        self.assertTrue(self.typed_and_saved(PORT_LABEL, str(port), lambda s: s.get("listenPort") == port),
                        d.read_settings())
        self.assertTrue(d.label_matching(re.escape(f"Listening :{port}")), "the status line did not follow the engine")
        self.assertTrue(wait_for(lambda: listens(port), limit=60), f"the engine does not listen on {port}")
        self.assertTrue(wait_for(lambda: not listens(1024), limit=60), "the old listener stayed open")

        # Text that is no number changes nothing.
        before = d.read_settings()
        d.type_into(d.control(PORT_LABEL, "text"), "port")
        self.assertTrue(d.label_matching(re.escape(f"Listening :{port}")))
        self.assertEqual(d.read_settings(), before)

    # MARK: - Peer exchange

    def test_the_peer_exchange_switch_writes_both_services_and_the_engine_ignores_exchanged_peers_while_off(self):
        d = self.desktop
        # Off from the start, so the engine surely has it off when the first message comes.
        self.update_settings(enablePEX=False, enableLSD=False)
        metainfo = self.queue_torrent("exchange.bin")
        info_hash = loopback_swarm.info_hash_of(metainfo)
        port = d.settings()["listenPort"]
        d.open_settings()
        off_peer = listener("127.0.0.2")
        on_peer = listener("127.0.0.3")
        # Kept open to the end: the engine reads a message only while its link lives.
        ignored = announce_by_pex(port, info_hash, [off_peer.getsockname()], source="127.0.0.4")
        links = []
        try:
            d.click(d.control(PEX_SWITCH, "check box"))
            self.assertTrue(self.saved(lambda s: s.get("enablePEX") is True and s.get("enableLSD") is True),
                            d.read_settings())

            # The engine takes the saved switch a moment later: the message is sent again
            # until the peer it names is dialled.
            def dialled_after_announcing():
                if dialled(on_peer):
                    return True
                for link in links:
                    link.close()
                links[:] = [announce_by_pex(port, info_hash, [on_peer.getsockname()], source="127.0.0.5")]
                return wait_for(lambda: dialled(on_peer), limit=10)
            self.assertTrue(wait_for(dialled_after_announcing, limit=180, step=0),
                            "a peer from peer exchange was not dialled")
            self.assertFalse(dialled(off_peer), "a peer exchanged while peer exchange was off was dialled")

            d.click(d.control(PEX_SWITCH, "check box"))
            self.assertTrue(self.saved(lambda s: s.get("enablePEX") is False and s.get("enableLSD") is False),
                            d.read_settings())
        finally:
            for s in links + [ignored, off_peer, on_peer]:
                s.close()

    # MARK: - Limits

    @unittest.skipUnless(shutil.which("opentracker"), "opentracker is not installed")
    def test_unlimited_removes_the_download_limit_and_a_held_download_finishes(self):
        d = self.desktop
        work = os.path.join(d.dir, "swarm")
        seed_dir = os.path.join(work, "seed")
        os.makedirs(seed_dir)
        name = "limited.bin"
        with open(os.path.join(seed_dir, name), "wb") as f:
            f.write(os.urandom(6 * 1000 * 1000))
        tracker_port = free_port()
        metainfo = os.path.join(work, "limited.torrent")
        subprocess.run(["mktorrent", "-a", f"http://127.0.0.1:{tracker_port}/announce", "-l", "16", "-o", metainfo,
                        os.path.join(seed_dir, name)], check=True, capture_output=True)
        self.assertTrue(loopback_swarm.serve(d, work, metainfo, seed_dir, tracker_port), "the seed never started")
        # 1,000 bytes a second, a value no entry of the list stands for: six megabytes take hours.
        self.update_settings(globalDownloadLimitBytesPerSec=1000)
        subprocess.run([CLI, "add", metainfo], env=d.env, check=True, capture_output=True)
        d.open_settings()
        choice = d.control(DOWNLOAD_LIMIT, "combo box")
        self.assertTrue(choice, "no download limit list")
        self.assertEqual(choice.get("name"), DOWNLOAD_LIMIT)

        # The list's entries are not on the accessibility bus: the keyboard takes the first, "Unlimited".
        d.click(choice)
        d.x("xdotool", "key", "--delay", "150", "Home", "Return")
        self.assertTrue(self.saved(lambda s: "globalDownloadLimitBytesPerSec" not in s), d.read_settings())
        done = os.path.join(self.saves, name)
        self.assertTrue(wait_for(lambda: os.path.exists(done) and os.path.getsize(done) == 6 * 1000 * 1000
                                 and "seeding" in self.queue_states(), limit=600),
                        f"the download stayed held after Unlimited: {self.queue_states()}")

    def queue_states(self):
        return [r.get("status") for r in queue_records(self.desktop.state)]

    # MARK: - Watch folder

    def test_a_chosen_watch_folder_saves_path_and_enabled_together_and_imports_a_dropped_torrent(self):
        d = self.desktop
        # The folder panel starts in the download folder.
        watch = os.path.join(self.saves, "Incoming")
        os.makedirs(watch)
        self.update_settings(watchFolderEnabled=False)
        d.open_settings()
        button = d.control(WATCH_BUTTON, "push button")
        self.assertTrue(button, "no watch folder button")
        d.click(button)
        entry = wait_for(lambda: d.find("Incoming", role="label"), limit=120)
        self.assertTrue(entry, "the folder panel never listed the folder")
        d.click(entry)
        accept = wait_for(lambda: d.find("Open", role="push button") or d.find("Select Folder", role="push button"),
                          limit=60)
        self.assertTrue(accept, "the folder panel has no accept button")
        d.click(accept)
        self.assertTrue(self.saved(lambda s: s.get("watchFolderEnabled") is True
                                   and os.path.realpath(s.get("watchFolderPath", "")) == os.path.realpath(watch)),
                        d.read_settings())

        # A .torrent put in the folder is imported by the engine.
        payload = os.path.join(d.dir, "watched.bin")
        with open(payload, "wb") as f:
            f.write(os.urandom(40000))
        staged = os.path.join(d.dir, "watched.torrent")
        subprocess.run(["mktorrent", "-a", "http://127.0.0.1:9/announce", "-o", staged, payload],
                       check=True, capture_output=True)
        shutil.move(staged, os.path.join(watch, "watched.torrent"))
        self.assertTrue(wait_for(lambda: "watched.bin" in self.queued_names(), limit=180),
                        f"the dropped torrent was not imported: {self.queued_names()}")

    # MARK: - Login entry

    def test_launch_at_login_writes_and_removes_the_autostart_entry(self):
        d = self.desktop
        autostart = os.path.join(d.env["XDG_CONFIG_HOME"], "autostart")
        d.open_settings()
        switch = d.control(LOGIN_SWITCH, "check box")
        self.assertTrue(switch, "no login switch")
        self.assertFalse(os.path.isdir(autostart) and os.listdir(autostart))

        d.click(switch)
        entries = wait_for(lambda: os.path.isdir(autostart) and os.listdir(autostart), limit=60)
        self.assertTrue(entries, "no autostart entry was written")
        with open(os.path.join(autostart, entries[0])) as f:
            entry = f.read()
        self.assertIn("[Desktop Entry]", entry)
        exec_line = next(line for line in entry.splitlines() if line.startswith("Exec="))
        self.assertIn("ZarnTorrent", exec_line)

        d.click(d.control(LOGIN_SWITCH, "check box"))
        self.assertTrue(wait_for(lambda: not os.listdir(autostart), limit=60), "the autostart entry stayed")


RESPONDERS = os.environ.get("ZARN_GATEWAY_RESPONDERS", "")
INSIDE = "ZARN_SETTINGS_TEST_NETNS"  # set in the namespace the test made for itself
MAP_PORT = "Map Port Now"
BIND_LABEL = "Bind to Interface (Kill-Switch):"


@unittest.skipUnless(PROGRAM and CLI and RESPONDERS and shutil.which("unshare") and shutil.which("Xvfb")
                     and shutil.which("xdotool") and os.geteuid() == 0, "no namespaces or desktop tools")
class PortMappingDesktopTests(unittest.TestCase):
    """The program in a network namespace of the test's own, whose default route leads over
    the veth link zv0 to the responders' gateway."""

    def setUp(self):
        self.desktop = self.gateway = None
        if not os.environ.get(INSIDE):
            return
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        self.desktop = SettingsDesktop()

    def tearDown(self):
        if self.desktop:
            self.desktop.close()
        if self.gateway:
            self.gateway.stdin.close()
            self.gateway.wait(timeout=120)

    def in_own_namespace(self):
        """Runs this test again in a fresh network namespace; True when this is that run."""
        if os.environ.get(INSIDE):
            return True
        run = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__),
                              f"{type(self).__name__}.{self._testMethodName}"],
                             env=dict(os.environ, **{INSIDE: "1"}), capture_output=True, text=True, timeout=1400)
        self.assertEqual(run.returncode, 0, run.stderr[-6000:])
        self.assertNotIn("skipped", run.stderr.splitlines()[-1] if run.stderr else "", run.stderr[-2000:])
        return False

    def start_gateway(self, *args):
        self.gateway = subprocess.Popen([RESPONDERS, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.assertEqual(self.gateway.stdout.readline().strip(), "ready", "the gateway never came up")

    def settings_with(self, **values):
        settings = self.desktop.settings()
        settings.update(values)
        self.desktop.write_settings(settings)

    def map_port(self):
        d = self.desktop
        d.open_settings()
        button = d.control(MAP_PORT, "push button")
        self.assertTrue(button, "no Map Port Now button")
        d.click(button)

    def test_map_port_now_shows_the_nat_pmp_mapping(self):
        if not self.in_own_namespace():
            return
        self.start_gateway()
        port = free_port()
        self.settings_with(listenPort=port, enableNATPMP=True, enableUPnP=True)
        self.map_port()
        d = self.desktop
        # The responder grants the next port up.
        self.assertTrue(d.label_matching(re.escape(f"NAT-PMP :{port + 1}")), "the mapping never showed")
        self.assertTrue(d.alert(re.escape(f"Mapped external port :{port + 1} via NAT-PMP (203.0.113.5)")),
                        d.shown())
        self.assertTrue(wait_for(lambda: d.find(MAP_PORT, role="push button"), limit=60))

    def test_map_port_now_falls_back_to_upnp(self):
        if not self.in_own_namespace():
            return
        self.start_gateway("--silent-natpmp")
        port = free_port()
        self.settings_with(listenPort=port, enableNATPMP=True, enableUPnP=True)
        self.map_port()
        d = self.desktop
        # NAT-PMP gets no answer; UPnP maps the port. (The busy button lasts the seconds the
        # NAT-PMP wait takes, too short to read on a loaded machine: the page's Qt Quick test
        # holds the work and checks it.)
        self.assertTrue(d.label_matching(re.escape(f"UPnP IGD :{port}")), "the UPnP mapping never showed")
        self.assertTrue(d.alert(re.escape(f"Mapped external port :{port} via UPnP IGD") + r".*"), d.shown())
        self.assertTrue(wait_for(lambda: d.find(MAP_PORT, role="push button"), limit=60))
        self.gateway.stdin.close()
        asked = self.gateway.stdout.readline().split()
        self.gateway.wait(timeout=120)
        self.gateway = None
        # Both gateways were asked: NAT-PMP first, then the UPnP search.
        self.assertEqual(asked[0::2], ["natpmp", "upnp"], asked)
        self.assertGreaterEqual(int(asked[1]), 1, asked)
        self.assertGreaterEqual(int(asked[3]), 1, asked)

    def test_the_bound_link_going_down_shows_offline_paused(self):
        if not self.in_own_namespace():
            return
        self.start_gateway()
        d = self.desktop
        d.open_settings()
        choice = d.control(BIND_LABEL, "combo box")
        self.assertTrue(choice, "no interface list")
        # The list's entries are not on the accessibility bus: typing picks the entry by its first letters.
        d.click(choice)
        d.x("xdotool", "type", "--delay", "150", "zv0")
        d.x("xdotool", "key", "Return")
        self.assertTrue(self.saved_interface("zv0"), d.read_settings())
        self.assertTrue(d.label_matching(r"zv0 ONLINE"), "the bound link was not shown online")

        subprocess.run(["ip", "link", "set", "zv0", "down"], check=True)
        self.assertTrue(d.label_matching(r"zv0 OFFLINE — PAUSED"), "the link going down was not shown")
        subprocess.run(["ip", "link", "set", "zv0", "up"], check=True)
        self.assertTrue(d.label_matching(r"zv0 ONLINE"), "the link coming back was not shown")

    def saved_interface(self, name):
        return wait_for(lambda: self.desktop.read_settings().get("boundNetworkInterface") == name, limit=60)


if __name__ == "__main__":
    unittest.main(verbosity=2)
