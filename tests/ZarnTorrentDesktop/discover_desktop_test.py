#!/usr/bin/env python3
"""The Discover and Plug-ins pages in the running program on the real engine, under Xvfb
on a private session bus, read over AT-SPI and worked with xdotool: the catalogue synced
from nginx (its ETag and 304, then a 500), a Torznab provider of the catalogue searched
as the user types, results added from python3-libtorrent seeds, a python3 script plug-in
approved, tested, configured with a secret kept in gnome-keyring and edited on disk, the
system VPN tool (a stand-in recording its argument vector) and the exit-address check
through microsocks."""
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.request
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_swarm  # noqa: E402
from desktop_program_test import CLI, PROGRAM, queue_records, wait_for  # noqa: E402
from workspace_desktop_test import HERE, SYSTEM_PYTHON, Workspace, free_port  # noqa: E402

ATSPI_BUS = "/usr/libexec/at-spi-bus-launcher"
SUCCESS = (62, 230, 168)
WARNING = (255, 184, 77)
ACCENT = (71, 230, 193)
CATALOG_VERSION = "41"
# The line the program logs for a symbol name its table lacks (it draws a stand-in instead).
MISSING_SYMBOL = "ZarnSymbol: no symbol named "
BUILT_IN_VERSION = "2026.11.25.1"  # of the catalogue shipped with the program
# The default search plug-ins reach public hosts; the tests keep them off.
PUBLIC_SEARCH_PLUGINS = ("search-archive-movies", "search-archive-audio", "search-archive-software",
                         "search-kiwix-library", "search-distrowatch", "search-academic-torrents",
                         "search-official-linux-mirrors")


def close_to(colour, expected, tolerance=10):
    return colour is not None and all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def json_lines(path):
    """The JSON values of a file written one a line; none while it does not exist."""
    try:
        with open(path) as f:
            return [json.loads(line) for line in f]
    except OSError:
        return []


def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return ox <= x and oy <= y and x + w <= ox + ow and y + h <= oy + oh


class CatalogServer:
    """nginx on loopback serving the catalogue, the Torznab answer and .torrent files. Its
    access log holds each request's target, its If-None-Match and the status sent; the
    catalogue answers 500 while the file "fail" exists beside the log."""

    def __init__(self, desktop):
        self.dir = os.path.join(desktop.dir, "nginx")
        self.root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(self.dir, "tmp"))
        os.makedirs(self.root)
        self.port = free_port()
        self.log = os.path.join(self.dir, "access.log")
        self.fail_flag = os.path.join(self.dir, "fail")
        temp = os.path.join(self.dir, "tmp")
        user = "user root;\n" if os.geteuid() == 0 else ""
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(user + "worker_processes 1;\ndaemon off;\n"
                    f"error_log {self.dir}/error.log warn;\npid {self.dir}/nginx.pid;\n"
                    "events { worker_connections 64; }\n"
                    "http {\n"
                    "  log_format zarn escape=none '$request_uri\\t$http_if_none_match\\t$status';\n"
                    f"  access_log {self.log} zarn;\n"
                    f"  client_body_temp_path {temp}; proxy_temp_path {temp}; fastcgi_temp_path {temp};\n"
                    f"  uwsgi_temp_path {temp}; scgi_temp_path {temp};\n"
                    "  types { application/json json; application/x-bittorrent torrent; application/xml xml; }\n"
                    "  server {\n"
                    f"    listen 127.0.0.1:{self.port};\n"
                    f"    root {self.root};\n"
                    f"    location = /catalog.json {{ if (-f {self.fail_flag}) {{ return 500; }} }}\n"
                    "    location = /torznab { default_type application/xml; try_files /torznab.xml =404; }\n"
                    "  }\n"
                    "}\n")
        desktop.spawn(["nginx", "-p", self.dir, "-c", conf])

        def listening():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", self.port)) == 0
        if not wait_for(listening, limit=60):
            raise RuntimeError("nginx never listened")

    def url(self, target):
        return f"http://127.0.0.1:{self.port}{target}"

    def write(self, name, data):
        with open(os.path.join(self.root, name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)

    def requests(self):
        """(target, If-None-Match, status) of every request nginx has logged so far."""
        try:
            with open(self.log) as f:
                rows = [line.rstrip("\n").split("\t") for line in f]
        except OSError:
            return []
        return [(r[0], r[1], int(r[2])) for r in rows if len(r) == 3 and r[2].isdigit()]


class ExitAddressService:
    """Answers every GET with the address the request came from, as a public address
    service does."""

    def __init__(self):
        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                body = self.client_address[0].encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class PagesDesktop(Workspace):
    def __init__(self):
        super().__init__()
        self.spawn([ATSPI_BUS, "--launch-immediately"])

    def within(self, outer, name, role=None, prefix=False, objects=None):
        """The showing object named `name` that lies inside the box of `outer`."""
        for item in objects if objects is not None else self.objects():
            matches = item["name"].startswith(name) if prefix else item["name"] == name
            if matches and item["showing"] and item["box"] and (role is None or item["role"] == role) \
                    and inside(item["box"], outer["box"]):
                return item
        return None

    def screen_pixel(self, x, y):
        out = self.x("import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-").stdout
        try:
            values = out.splitlines()[-1].split("(")[1].split(")")[0].split(",")
            return tuple(int(float(v)) for v in values[:3])
        except IndexError:
            return None

    def start_keyring(self):
        """gnome-keyring on the session bus, unlocked; whether it came up."""
        keyring = self.spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                             stdin=subprocess.PIPE)
        keyring.stdin.write(b"test-password")
        keyring.stdin.close()
        return wait_for(lambda: "true" in self.x(
            "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets").stdout, limit=60)

    def missing_symbols(self):
        """The symbol names the program was asked to draw and could not, from its log."""
        try:
            with open(os.path.join(self.dir, "program.log"), errors="replace") as f:
                return sorted({line.split(MISSING_SYMBOL, 1)[1].strip() for line in f if MISSING_SYMBOL in line})
        except OSError:
            return []

    def close_checking_symbols(self, test):
        """Ends the desktop; a symbol the pages drew without artwork fails the walk."""
        missing = self.missing_symbols()
        self.close()
        test.assertEqual(missing, [], "symbol names missing from the table")

    def press(self, name, role="push button", limit=60):
        """Clicks the showing control of that name once it is there; False when it never is."""
        item = wait_for(lambda: self.find(name, role=role), limit=limit)
        if item:
            self.click(item)
        return bool(item)

    def open_page(self, sidebar_name):
        entry = wait_for(lambda: self.find(sidebar_name, role="push button", prefix=True), limit=180)
        if not entry:
            raise AssertionError(f"no sidebar entry {sidebar_name!r}")
        self.click(entry)


@unittest.skipUnless(PROGRAM and CLI and os.path.exists(ATSPI_BUS) and shutil.which("nginx")
                     and shutil.which("opentracker") and shutil.which("xdotool") and shutil.which("import")
                     and os.path.exists(SYSTEM_PYTHON), "the desktop tools are not installed")
class DiscoverPageDesktopTests(unittest.TestCase):
    def setUp(self):
        self.desktop = PagesDesktop()
        self.nginx = CatalogServer(self.desktop)
        self.desktop.env["HALVORN_TORRENT_DISCOVER_URL"] = self.nginx.url("/catalog.json")
        settings = self.desktop.settings()
        settings["autoSyncDiscoverCatalog"] = False
        self.desktop.write_settings(settings)
        with open(os.path.join(self.desktop.state, "plugins-config.json"), "w") as f:
            json.dump({pid: {"isEnabled": False, "values": {}} for pid in PUBLIC_SEARCH_PLUGINS}, f)

    def tearDown(self):
        self.desktop.close_checking_symbols(self)

    def catalog(self, items=(), trackers=()):
        return json.dumps({
            "catalogVersion": CATALOG_VERSION,
            "ttlSeconds": 14400,
            "publicTrackers": list(trackers),
            "providers": [{"id": "loopback-torznab", "name": "Loopback Indexer", "kind": "torznab",
                           "endpointTemplate": self.nginx.url("/torznab?t=search&q={query}")}],
            "items": list(items),
        })

    def start(self):
        self.desktop.launch()
        self.assertTrue(wait_for(self.desktop.window), "the main window never showed")
        self.desktop.open_page("Discover & Search")

    def badge(self):
        return self.desktop.find("Halvorn Live · v", role="label", prefix=True) \
            or self.desktop.find("Cached JSON · v", role="label", prefix=True) \
            or self.desktop.find("Built-In JSON · v", role="label", prefix=True)

    def dot_colour(self):
        """The badge's dot: 6 points wide, 5 left of the text, centred on it."""
        label = self.badge()
        if not label:
            return None
        x, y, w, h = label["box"]
        return self.desktop.screen_pixel(x - 5 - 3, y + h // 2)

    def sync(self):
        self.assertTrue(self.desktop.press("Sync", limit=120), "no Sync button")

    def test_the_page_opens_in_its_slot_with_the_built_in_badge(self):
        self.nginx.write("catalog.json", self.catalog())
        self.start()
        # Before any sync: the built-in catalogue, its version named, with an accent dot.
        self.assertTrue(wait_for(lambda: self.desktop.find(f"Built-In JSON · v{BUILT_IN_VERSION}", role="label"),
                                 limit=180), "the page never showed the built-in badge")
        self.assertTrue(wait_for(lambda: close_to(self.dot_colour(), ACCENT), limit=60), self.dot_colour())
        for name in ("Sync", "Add Engine", "Search", "All", "Games"):
            self.assertTrue(self.desktop.find(name, role="push button"), name)
        self.assertTrue(self.desktop.find("Live", role="check box"))
        self.assertTrue(self.desktop.find("Type anything to search live", role="text", prefix=True))

    def test_sync_against_nginx_revalidates_then_refetches_then_a_500_warns(self):
        text = self.catalog()
        self.nginx.write("catalog.json", text)
        # A catalogue synced in an earlier run, checked long ago: the silent sync of the
        # page's first load asks with the stored ETag (nginx's own) and gets a 304.
        head = urllib.request.Request(self.nginx.url("/catalog.json"), method="HEAD")
        with urllib.request.urlopen(head, timeout=60) as answer:
            etag = answer.headers["ETag"]
        self.assertTrue(etag)
        with open(os.path.join(self.desktop.state, "discover-catalog.json"), "w") as f:
            f.write(text)
        with open(os.path.join(self.desktop.state, "discover-sync-meta.json"), "w") as f:
            json.dump({"catalogVersion": CATALOG_VERSION, "etag": etag, "itemCount": 0,
                       "lastCheckedAt": "2026-01-01T00:00:00Z", "lastSyncedAt": "2026-01-01T00:00:00Z",
                       "origin": "remote", "providerCount": 1, "sourceURL": self.nginx.url("/catalog.json")}, f)
        settings = self.desktop.settings()
        settings["autoSyncDiscoverCatalog"] = True
        self.desktop.write_settings(settings)
        self.start()

        def catalog_requests():
            return [r for r in self.nginx.requests() if r[0] == "/catalog.json"][1:]  # after the HEAD
        self.assertTrue(wait_for(lambda: catalog_requests(), limit=180), "the first load never revalidated")
        self.assertEqual(catalog_requests()[0], ("/catalog.json", etag, 304))
        live = f"Halvorn Live · v{CATALOG_VERSION}"
        self.assertTrue(wait_for(lambda: self.desktop.find(live, role="label"), limit=180), "no live badge")
        self.assertTrue(wait_for(lambda: close_to(self.dot_colour(), SUCCESS), limit=60), self.dot_colour())
        self.assertTrue(wait_for(lambda: self.desktop.find("Loopback Indexer", prefix=True), limit=60),
                        "the catalogue's provider is not in the ribbon")

        # Sync asks for the whole document: no If-None-Match, a 200. (The start-up sync and
        # the page's first load may both have revalidated.)
        self.sync()
        self.assertTrue(wait_for(lambda: [r for r in catalog_requests() if r[2] == 200], limit=180),
                        catalog_requests())
        for request in catalog_requests():
            self.assertIn(request, (("/catalog.json", etag, 304), ("/catalog.json", "", 200)))
        self.assertTrue(wait_for(lambda: self.desktop.find("Sync", role="push button"), limit=120))
        self.assertTrue(wait_for(lambda: close_to(self.dot_colour(), SUCCESS), limit=60), self.dot_colour())

        # A failing server: the dot warns, the catalogue in use stays.
        open(self.nginx.fail_flag, "w").close()
        self.sync()
        self.assertTrue(wait_for(lambda: [r for r in self.nginx.requests() if r[2] == 500], limit=180))
        self.assertTrue(wait_for(lambda: close_to(self.dot_colour(), WARNING), limit=120), self.dot_colour())
        label = self.badge()
        self.assertTrue(label and label["name"] == live, label)

    def seed(self, name, size):
        """opentracker and a python3-libtorrent seed of one generated file; the .torrent is
        served by nginx too. Returns (info hash, magnet link, .torrent address, announce URL)."""
        work = os.path.join(self.desktop.dir, "swarm-" + name)
        seed_dir = os.path.join(work, "seed")
        os.makedirs(seed_dir)
        with open(os.path.join(seed_dir, name), "wb") as f:
            f.write(os.urandom(size))
        port = free_port()
        announce = f"http://127.0.0.1:{port}/announce"
        metainfo = os.path.join(work, name + ".torrent")
        subprocess.run(["mktorrent", "-a", announce, "-l", "15", "-o", metainfo, os.path.join(seed_dir, name)],
                       check=True, capture_output=True)
        info_hash = loopback_swarm.serve(self.desktop, work, metainfo, seed_dir, port)
        self.assertTrue(info_hash, "the seed never started or was not announced")
        with open(metainfo, "rb") as f:
            self.nginx.write(name + ".torrent", f.read())
        return info_hash, f"magnet:?xt=urn:btih:{info_hash}&dn={name}&tr={announce}", \
            self.nginx.url("/" + name + ".torrent"), announce

    def records(self):
        return queue_records(self.desktop.state)

    def card(self, title):
        return self.desktop.find(title, role="list item")

    def card_button(self, title, name, prefix=False):
        card = self.card(title)
        return card and self.desktop.within(card, name, role="push button", prefix=prefix)

    def queue_button(self, title):
        """The card's queue button: its percentage or "Completed"."""
        card = self.card(title)
        if not card:
            return None
        for item in self.desktop.objects():
            if item["role"] == "push button" and item["showing"] and item["box"] and inside(item["box"], card["box"]) \
                    and (item["name"] == "Completed" or item["name"].endswith("%")):
                return item["name"]
        return None

    def torznab_queries(self):
        return [target.split("q=", 1)[1] for target, _, _ in self.nginx.requests()
                if target.startswith("/torznab?") and "q=" in target]

    def test_typing_searches_once_and_results_add_from_seeds(self):
        movie_hash, _, movie_url, movie_tracker = self.seed("open-movie.mkv", 400 * 1000)
        remix_hash, remix_magnet, _, remix_tracker = self.seed("remix-image.iso", 300 * 1000)
        # The catalogue's public trackers are the loopback ones.
        self.nginx.write("catalog.json", self.catalog(trackers=[movie_tracker, remix_tracker], items=[
            {"id": "movie", "title": "Open Movie Night", "category": "movies", "downloadURL": movie_url,
             "isMagnet": False, "infoHashHex": movie_hash, "seeders": 40, "sizeDisplay": "400 KB"},
            {"id": "remix-cat", "title": "Remix Image Catalogue", "category": "games", "downloadURL": remix_magnet,
             "seeders": 3},
        ]))
        link = remix_magnet.replace("&", "&amp;")
        self.nginx.write("torznab.xml", (
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<rss version="2.0" xmlns:torznab="http://torznab.com/schemas/2015/feed"><channel><title>t</title>'
            f'<item><title>Remix Image Indexer</title><guid>remix-1</guid><link>{link}</link><size>300000</size>'
            f'<torznab:attr name="seeders" value="30"/><torznab:attr name="infohash" value="{remix_hash}"/>'
            # An indexer's magnet link, with its tracker (an info hash alone gets the public ones).
            f'<torznab:attr name="magneturl" value="{link}"/>'
            '</item></channel></rss>'))
        # The engine syncs the catalogue as it starts; the page shows it when shown again.
        settings = self.desktop.settings()
        settings["autoSyncDiscoverCatalog"] = True
        self.desktop.write_settings(settings)
        self.start()
        self.assertTrue(wait_for(lambda: ("/catalog.json", "", 200) in self.nginx.requests(), limit=180))
        self.desktop.open_page("All Torrents")
        self.desktop.open_page("Discover & Search")
        self.assertTrue(wait_for(lambda: self.card("Open Movie Night"), limit=180), "the catalogue never showed")

        # Options opens the add sheet with the magnet link; the sheet is cancelled.
        options = wait_for(lambda: self.card_button("Remix Image Catalogue", "Add with Options…"), limit=60)
        self.assertTrue(options, "the magnet card has no options button")
        self.assertFalse(self.card_button("Remix Image Catalogue", "Stream"), "a games card offers Stream")
        self.desktop.click(options)
        self.assertTrue(wait_for(lambda: self.desktop.find("Choose Save Folder", role="push button"), limit=120),
                        "the add sheet never opened")
        self.assertTrue(wait_for(lambda: self.desktop.find("remix-image.iso", role="label"), limit=60),
                        "the sheet does not show the link's name")
        self.desktop.click(self.desktop.find("Cancel", role="push button"))
        self.assertTrue(wait_for(lambda: not self.desktop.find("Choose Save Folder", role="push button"), limit=60))
        self.assertEqual(self.records(), [], "cancelling the sheet added a torrent")

        # Stream fetches the .torrent from nginx and adds it in order; the card turns into
        # the queue button, which ends at "Completed".
        stream = self.card_button("Open Movie Night", "Stream")
        self.assertTrue(stream, "the film card has no Stream button")
        self.desktop.click(stream)
        self.assertTrue(wait_for(lambda: self.queue_button("Open Movie Night"), limit=180),
                        "the film card never became the queue button")
        self.assertTrue(wait_for(lambda: self.queue_button("Open Movie Night") == "Completed", limit=300),
                        self.queue_button("Open Movie Night"))
        self.assertFalse(self.card_button("Open Movie Night", "Download"))
        movie = [r for r in self.records() if r.get("infoHashHex") == movie_hash]
        self.assertEqual(len(movie), 1, self.records())
        self.assertTrue(movie[0].get("isSequential"), movie[0])
        self.assertIn(("/open-movie.mkv.torrent", "", 200), self.nginx.requests())

        # Live typing: one search, for the whole text, once typing stops.
        field = self.desktop.find("Type anything to search live", role="text", prefix=True)
        self.assertTrue(field, "no search field")
        self.desktop.click(field)
        self.desktop.x("xdotool", "type", "--delay", "1", "remix")
        self.assertTrue(wait_for(lambda: self.card("Remix Image Indexer"), limit=180), self.torznab_queries())
        self.assertEqual(self.torznab_queries(), ["remix"])

        download = self.card_button("Remix Image Indexer", "Download")
        self.assertTrue(download, "the result has no Download button")
        self.desktop.click(download)
        self.assertTrue(wait_for(lambda: self.queue_button("Remix Image Indexer") == "Completed", limit=300),
                        self.queue_button("Remix Image Indexer"))
        remix = [r for r in self.records() if r.get("infoHashHex") == remix_hash]
        self.assertEqual(len(remix), 1, self.records())
        self.assertFalse(remix[0].get("isSequential"), remix[0])
        self.assertEqual(self.torznab_queries(), ["remix"], "adding searched again")


NMCLI_STAND_IN = r'''#!/usr/bin/python3
"""nmcli as the tests need it: lists the connections of a state file, switches them up and
down, and appends each argument vector it was given to a log, one JSON array a line."""
import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "nmcli.log"), "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\n")
state_file = os.path.join(here, "nmcli-state.json")
with open(state_file) as f:
    state = json.load(f)
args = sys.argv[1:]
if args == ["-t", "-f", "NAME,TYPE,STATE", "connection", "show"]:
    for name, (kind, up) in state.items():
        escaped = name.replace("\\", "\\\\").replace(":", "\\:")
        print(f"{escaped}:{kind}:{'activated' if up else 'deactivated'}")
elif len(args) == 4 and args[0] == "connection" and args[1] in ("up", "down") and args[2] == "id" and args[3] in state:
    state[args[3]][1] = args[1] == "up"
    with open(state_file, "w") as f:
        json.dump(state, f)
else:
    sys.exit(10)
'''

PROBE_SCRIPT = '''import json
import sys

request = json.load(sys.stdin)
with open({log!r}, "a") as f:
    f.write(json.dumps({{"action": request.get("action"), "token": request.get("secrets", {{}}).get("token")}}) + "\\n")
print(json.dumps({{"ok": True, "message": "probe answered " + request.get("action", "")}}))
'''

VPN_NAME = "Office VPN; $(touch pwned)"
KEYRING_SERVICE = "com.halvorn.zarntorrent.plugins"
SAVED_TOAST = "Plugin settings saved (secrets in system keyring)"


@unittest.skipUnless(PROGRAM and os.path.exists(ATSPI_BUS) and shutil.which("xdotool") and shutil.which("microsocks")
                     and shutil.which("gnome-keyring-daemon") and shutil.which("secret-tool")
                     and os.path.exists(SYSTEM_PYTHON), "the desktop tools are not installed")
class PluginsPageDesktopTests(unittest.TestCase):
    def setUp(self):
        d = self.desktop = PagesDesktop()
        self.assertTrue(d.start_keyring(), "the keyring never came up")
        # The stand-in for the system VPN tool, found on PATH (the machine has none of its own).
        self.tools = os.path.join(d.dir, "tools")
        os.makedirs(self.tools)
        nmcli = os.path.join(self.tools, "nmcli")
        with open(nmcli, "w") as f:
            f.write(NMCLI_STAND_IN)
        os.chmod(nmcli, 0o755)
        with open(os.path.join(self.tools, "nmcli-state.json"), "w") as f:
            json.dump({VPN_NAME: ["vpn", False], "ethernet": ["802-3-ethernet", True]}, f)
        d.env["PATH"] = self.tools + os.pathsep + d.env["PATH"]
        # The exit check goes through microsocks, whose outgoing connections come from
        # 127.0.0.3: the address the service sees, and answers with, proves the route.
        self.exit_service = ExitAddressService()
        d.env["HALVORN_EXIT_IP_URL"] = f"http://127.0.0.1:{self.exit_service.port}/"
        socks_port = free_port()
        d.spawn(["microsocks", "-i", "127.0.0.1", "-p", str(socks_port), "-b", "127.0.0.3"])
        config = {pid: {"isEnabled": False, "values": {}} for pid in PUBLIC_SEARCH_PLUGINS}
        config["socks5-http-proxy"] = {"isEnabled": True, "values": {
            "protocol": "SOCKS5", "host": "127.0.0.1", "port": str(socks_port), "routePeers": "true",
            "routeTrackers": "true", "strictNoUDP": "true"}}
        with open(os.path.join(d.state, "plugins-config.json"), "w") as f:
            json.dump(config, f)
        self.script_log = os.path.join(d.dir, "probe-runs.log")
        self.downloads = os.path.join(d.dir, "home", "Downloads")  # where an export's panel opens
        os.makedirs(self.downloads, exist_ok=True)
        self.plugin_dir = os.path.join(d.state, "plugins", "probe-script")
        os.makedirs(self.plugin_dir)
        with open(os.path.join(self.plugin_dir, "plugin.json"), "w") as f:
            json.dump({"apiVersion": 2, "id": "probe-script", "name": "Probe Script", "version": "1.0",
                       "author": "Tests", "category": "search", "descriptionEN": "Answers every request.",
                       "kind": "scriptSearch", "runtime": "python3", "scriptFile": "probe.py",
                       "permissions": ["network", "execute"],
                       "configFields": [{"id": "token", "labelEN": "Probe Token", "labelTR": "Sonda Anahtarı",
                                         "placeholder": "probe token", "kind": "secret", "defaultValue": "",
                                         "choices": []}]}, f)
        self.write_script()

    def tearDown(self):
        self.exit_service.close()
        self.desktop.close_checking_symbols(self)

    def write_script(self, extra=""):
        with open(os.path.join(self.plugin_dir, "probe.py"), "w") as f:
            f.write(PROBE_SCRIPT.format(log=self.script_log) + extra)

    def runs(self):
        return json_lines(self.script_log)

    def nmcli_calls(self):
        return json_lines(os.path.join(self.tools, "nmcli.log"))

    def keyring_secret(self):
        done = self.desktop.x("secret-tool", "lookup", "service", KEYRING_SERVICE, "account", "probe-script:token")
        return done.stdout if done.returncode == 0 else None

    def plugin_card(self, name, objects=None):
        """The card of the plug-in: the largest showing object of that name."""
        found = [item for item in (objects if objects is not None else self.desktop.objects())
                 if item["name"] == name and item["showing"] and item["box"]]
        return max(found, key=lambda item: item["box"][2] * item["box"][3], default=None)

    @staticmethod
    def visible_area(objects):
        """The part of the window the page shows its cards in: the page's own box less its
        scroll bars (what lies outside it is clipped: a click there lands on the header, the
        status bar or a scroll bar); None when this reading of the tree lacks the page (a
        reading can be torn on a loaded machine)."""
        panels = [o for o in objects if o["role"] == "panel" and o["showing"] and o["box"]]
        if not panels:
            return None
        x, y, w, h = max(panels, key=lambda o: o["box"][2] * o["box"][3])["box"]
        for bar in objects:
            if bar["role"] == "scroll bar" and bar["showing"] and bar["box"] and inside(bar["box"], (x, y, w, h)):
                bx, by, bw, bh = bar["box"]
                if bh > bw:
                    w = min(w, bx - x)
                else:
                    h = min(h, by - y)
        return (x, y, w, h)

    def reveal(self, card_name, name, role=None, prefix=False, limit=300):
        """Scrolls the page with the wheel until that object of the card lies in the visible
        area and stays put there (a wheel step may still be moving the page); None when it
        never does. One reading of the accessible tree a step: each takes seconds here."""
        if not self.scroll_spot:
            pill = wait_for(lambda: self.desktop.find("All (", role="push button", prefix=True), limit=120)
            self.assertTrue(pill, "no category pills")
            x, y, w, h = pill["box"]
            self.scroll_spot = (x + w // 2, y + h // 2)
        end = time.monotonic() + limit
        previous = None
        while time.monotonic() < end:
            objects = self.desktop.objects()
            card = self.plugin_card(card_name, objects)
            item = card and self.desktop.within(card, name, role=role, prefix=prefix, objects=objects)
            area = self.visible_area(objects)
            if area is None:
                continue
            if item and inside(item["box"], area):
                if previous and previous["box"] == item["box"]:
                    return item
                previous = item
                continue
            previous = None
            # Towards the card: a few steps while it is not made yet, one when it is close.
            wheel = "4" if item and item["box"][1] < area[1] else "5"
            self.desktop.x("xdotool", "mousemove", "--sync", *map(str, self.scroll_spot))
            self.desktop.x("xdotool", "click", "--repeat", "1" if item else "3", "--delay", "80", wheel)
        return None

    def card_contents(self, card_name):
        """The roles and names of what the card shows, for a failure's message."""
        objects = self.desktop.objects()
        card = self.plugin_card(card_name, objects)
        return json.dumps([(o["role"], o["name"], o["description"]) for o in objects
                           if card and o["showing"] and o["box"] and inside(o["box"], card["box"])])

    def press_in_card(self, card_name, name, role="push button"):
        button = self.reveal(card_name, name, role=role)
        self.assertTrue(button, f"no {name!r} on the card {card_name!r}")
        self.desktop.click(button)

    def start(self):
        self.scroll_spot = None
        self.desktop.launch()
        self.assertTrue(wait_for(self.desktop.window), "the main window never showed")
        self.desktop.open_page("Plugins, VPN & Proxy")

    def test_route_exit_address_and_vpn_tool(self):
        d = self.desktop
        self.start()
        self.assertTrue(wait_for(lambda: d.find("DETECTED LINUX VPN PROFILES (NMCLI)", role="label"), limit=120))
        row = wait_for(lambda: d.find(VPN_NAME, role="label"), limit=60)
        self.assertTrue(row, "the VPN connection is not listed")
        self.assertFalse(d.find("ethernet", role="label"), "a connection that is no VPN is listed")
        self.assertTrue(d.press("Connect"))
        self.assertTrue(wait_for(lambda: d.find("Disconnect", role="push button"), limit=120),
                        "the reloaded list does not show the connection up")
        self.assertIn(["connection", "up", "id", VPN_NAME], self.nmcli_calls())
        self.assertFalse(os.path.exists(os.path.join(d.state, "pwned")) or os.path.exists("pwned"))
        for call in self.nmcli_calls():
            self.assertIn(call, (["-t", "-f", "NAME,TYPE,STATE", "connection", "show"],
                                 ["connection", "up", "id", VPN_NAME]))

        # The proxy plug-in is active, so the route shows it; the exit check goes through it.
        self.assertFalse(d.find("Direct (No Proxy)", role="label"), "the active proxy is not shown")
        self.assertTrue(d.press("Check Exit IP"))
        self.assertTrue(wait_for(lambda: d.find("Exit IP: 127.0.0.3", role="label"), limit=180),
                        "the exit address never showed")
        # The check's outcome then fills the header's banner, moving the cards below it.
        self.assertTrue(wait_for(lambda: d.find("Check Exit IP", role="push button"), limit=120),
                        "the exit check never ended")
        self.assertFalse(d.find("Checking IP…", role="push button"))

        # A card's Export: the save panel proposes "<id>-v<version>.zarnplugin" in the
        # downloads folder, and the package written there holds the plug-in.
        # Qt's own panel may name its accept button "Open" in either mode.
        def panel():
            return (d.find("Export Shareable .zarnplugin Package", role="dialog")
                    and (d.find("Save", role="push button") or d.find("Open", role="push button")))
        self.press_in_card("Probe Script", "Export")
        accept = wait_for(panel, limit=120)
        self.assertTrue(accept, "the save panel never opened")
        d.click(accept)
        package = os.path.join(self.downloads, "probe-script-v1.0.zarnplugin")
        self.assertTrue(wait_for(lambda: os.path.isfile(package), limit=120), os.listdir(self.downloads))
        with zipfile.ZipFile(package) as archive:
            self.assertTrue([n for n in archive.namelist() if n.endswith("plugin.json")], archive.namelist())
            self.assertTrue([n for n in archive.namelist() if n.endswith("probe.py")], archive.namelist())
        self.assertEqual([n for n in os.listdir(self.downloads) if n.startswith(".")], [], "staging left behind")
        # Exported again under the same name: the package there is replaced only once the
        # user says so.
        with open(package, "wb") as f:
            f.write(b"the user's own file")
        self.press_in_card("Probe Script", "Export")
        accept = wait_for(panel, limit=120)
        self.assertTrue(accept, "the save panel never opened again")
        d.click(accept)
        replace = wait_for(lambda: d.find("“probe-script-v1.0.zarnplugin” already exists. Do you want to replace it?",
                                          role="dialog") and d.find("Replace", role="push button"), limit=120)
        self.assertTrue(replace, "no question before replacing the package")
        with open(package, "rb") as f:
            self.assertEqual(f.read(), b"the user's own file")
        d.click(replace)
        self.assertTrue(wait_for(lambda: zipfile.is_zipfile(package), limit=120), "the package was not replaced")

    def approve_and_store_secret(self):
        """Approves the script and saves a typed secret; checks it landed in the keyring only."""
        d = self.desktop
        self.start()
        self.assertTrue(wait_for(lambda: d.find("All (", role="push button", prefix=True), limit=180), "no plug-ins")
        # The VPN profiles bar shows above the pills and cards once the system tool has
        # answered, moving everything below it: a click aimed before that lands elsewhere.
        self.assertTrue(wait_for(lambda: d.find(VPN_NAME, role="label"), limit=180), "the VPN bar never showed")
        self.assertTrue(self.reveal("Probe Script", "Executable third-party plugin requires approval"),
                        "no approval box")
        self.press_in_card("Probe Script", "Approve & Trust")
        self.assertTrue(self.reveal("Probe Script", "Script execution trusted (SHA-256 pinned)"),
                        "the approval did not pin the script: " + self.card_contents("Probe Script"))

        # A secret typed and saved lands in the keyring, never in the configuration file.
        self.press_in_card("Probe Script", "Configure")
        self.assertTrue(self.reveal("Probe Script", "Hide", role="push button"), "the form never opened")
        field = self.reveal("Probe Script", "Probe Token", role="password text")
        self.assertTrue(field, "no secret field among " + self.card_contents("Probe Script"))
        d.click(field)
        d.x("xdotool", "type", "--delay", "5", "s3cret-token")
        self.press_in_card("Probe Script", "Save Configuration")
        self.assertTrue(wait_for(lambda: self.keyring_secret() == "s3cret-token", limit=120), self.keyring_secret())
        with open(os.path.join(d.state, "plugins-config.json")) as f:
            self.assertNotIn("s3cret-token", f.read())
        self.assertTrue(self.reveal("Probe Script", "Saved in system keyring"))
        field = self.reveal("Probe Script", "Probe Token", role="password text")
        self.assertEqual(field and field["description"], "Leave blank to keep saved secret")

    def test_script_plugin_trust_and_secret_in_keyring(self):
        self.approve_and_store_secret()
        # The test runs the approved script with the stored secret.
        self.press_in_card("Probe Script", "Test Plugin")
        self.assertTrue(self.reveal("Probe Script", "probe answered test", prefix=True), self.runs())
        self.assertEqual(self.runs()[-1], {"action": "test", "token": "s3cret-token"})

    def test_a_blank_save_keeps_the_secret_and_an_edited_script_pauses(self):
        d = self.desktop
        self.approve_and_store_secret()
        # A blank save is confirmed like any other and keeps the stored secret. Its toast
        # shows for a few seconds, less than a reading of the tree may take here: a watcher
        # follows that one object from before the press, once the first save's toast is gone.
        self.assertTrue(wait_for(lambda: not d.find(SAVED_TOAST, role="alert"), limit=120),
                        "the first save's toast never went")
        watch = d.watch("alert", SAVED_TOAST, "--shown")
        self.assertTrue(watch, "the save toast was not found")
        self.press_in_card("Probe Script", "Save Configuration")
        self.assertTrue(d.seen(watch), "the blank save was never confirmed")
        self.assertEqual(self.keyring_secret(), "s3cret-token")
        with open(os.path.join(d.state, "plugins-config.json")) as f:
            self.assertNotIn("s3cret-token", f.read())
        self.assertTrue(self.reveal("Probe Script", "Saved in system keyring"))

        # The script changes on disk: execution pauses until approved again, and the test
        # runs nothing meanwhile.
        runs = len(self.runs())
        self.write_script("# edited\n")
        self.press_in_card("Probe Script", "Test Plugin")
        self.assertTrue(self.reveal("Probe Script", "Script changed on disk — execution paused"),
                        "the change on disk was not noticed: " + self.card_contents("Probe Script"))
        self.assertTrue(self.reveal("Probe Script", "Approve & Trust", role="push button"))
        self.assertEqual(len(self.runs()), runs, "the edited script ran unapproved")

if __name__ == "__main__":
    unittest.main(verbosity=2)
