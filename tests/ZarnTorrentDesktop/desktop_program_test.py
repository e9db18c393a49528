#!/usr/bin/env python3
"""The desktop program under Xvfb with openbox, on a private session bus, in a temporary
home: launch, window icon, launcher entry and live tile, single instance through
xdg-open, closing (a quit without a tray, hidden with one), and the quit paths (Ctrl+Q, the
alert, SIGTERM)."""
import json
import os
import random
import shutil
import signal
import subprocess
import socket
import tempfile
import threading
import time
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PROGRAM = os.environ.get("ZARN_DESKTOP_PROGRAM", "")
CLI = os.environ.get("ZARN_CLI_PROGRAM", "")
ROOT = os.environ.get("ZARN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TITLE = "ZarnTorrent — by Halvorn"
POPUP_GROUND = (13, 31, 36)  # the dialogs' background


def queue_records(state):
    """The torrents listed in the state folder's "queue.json"; none while it is missing or
    being replaced."""
    try:
        with open(os.path.join(state, "queue.json")) as f:
            queue = json.load(f)
    except (OSError, ValueError):
        return []
    records = queue if isinstance(queue, list) else queue.get("torrents", [])
    return [r for r in records if isinstance(r, dict)]


def wait_for(predicate, limit=180.0, step=0.1):
    """Polls `predicate` until it holds or the generous bound passes."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class SlowStopTracker:
    """An HTTP tracker on loopback that answers at once, except the "stopped" announce of a
    quit: that one it answers only after `delay` seconds, noting whether the program was
    still there to take the answer (its process alive, the connection open)."""

    def __init__(self, delay):
        self.delay = delay
        self.program = None
        self.started = threading.Event()
        self.stopped = threading.Event()
        self.stop_answered_in_time = None
        tracker = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                event = query.get("event", [""])[0]
                if event == "stopped":
                    tracker.stopped.set()
                    time.sleep(tracker.delay)
                    tracker.stop_answered_in_time = tracker.program is not None and \
                        running(tracker.program.pid) and still_open(self.connection)
                else:
                    tracker.started.set()
                body = b"d8:intervali1800e5:peers0:e"
                try:
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/announce"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def running(pid):
    """Whether the process has not ended (a zombie has; Popen.poll cannot tell from another
    thread while the test waits for it)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def still_open(connection):
    """Whether the peer of `connection` has not closed it (nothing read from it)."""
    try:
        return connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


class Desktop:
    """A home, a session bus, an X server with a window manager, and the programs in them."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zarn-desktop-")
        home = os.path.join(self.dir, "home")
        self.data = os.path.join(home, ".local", "share")
        self.state = os.path.join(self.data, "Halvorn", "ZarnTorrent")
        os.makedirs(self.state)
        runtime = os.path.join(self.dir, "run")
        os.makedirs(runtime, mode=0o700)
        # Every network service that would leave the machine is off.
        self.write_settings({"enableDHT": False, "enableLSD": False, "enableNATPMP": False, "enableUPnP": False})
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "XDG_DATA_DIRS": "/usr/share",
            "LANG": "C.UTF-8",
            # OpenGL is Mesa's llvmpipe, so the program picks Qt Quick's own renderer.
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "GALLIUM_DRIVER": "llvmpipe",
            "ASAN_OPTIONS": "detect_leaks=0:strict_string_checks=0",
        }
        self.processes = []
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        self.start_x_server()
        self.start_window_manager()
        self.launcher_log = os.path.join(self.dir, "launcher.log")
        self.files = [open(self.launcher_log, "w"), open(os.path.join(self.dir, "program.log"), "a")]
        self.spawn(["dbus-monitor", "--address", self.env["DBUS_SESSION_BUS_ADDRESS"],
                    "type='signal',interface='com.canonical.Unity.LauncherEntry'"], stdout=self.files[0])

    def start_x_server(self):
        """Xvfb on a display no other server of the machine uses (other sessions may run
        theirs in network namespaces of their own, where a lock file is all they share)."""
        for _ in range(20):
            number = random.randint(200, 899)
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            # Without -noreset the server resets each time its last client leaves, and a
            # client connecting during the reset is refused.
            server = self.spawn(["Xvfb", f":{number}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                                 "-noreset"])
            self.env["DISPLAY"] = f":{number}"
            if wait_for(lambda: server.poll() is not None or self.x("xdpyinfo").returncode == 0, limit=60) \
                    and server.poll() is None:
                return
        raise RuntimeError("no X server started")

    def start_window_manager(self):
        """openbox, started again should a loaded machine make it give up at start."""
        for _ in range(5):
            manager = self.spawn(["openbox"])
            if wait_for(lambda: manager.poll() is not None
                        or "window id #" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout, limit=120) \
                    and manager.poll() is None:
                return
        raise RuntimeError("openbox did not come up")

    def spawn(self, argv, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(argv, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    def write_settings(self, settings):
        with open(os.path.join(self.state, "settings.json"), "w") as f:
            json.dump(settings, f)

    def settings(self):
        with open(os.path.join(self.state, "settings.json")) as f:
            return json.load(f)

    def add_torrents(self, count, tracker="http://127.0.0.1:9/announce"):
        """Queues torrents whose data no peer has: they stay downloading."""
        for i in range(count):
            payload = os.path.join(self.dir, f"payload{i}.bin")
            with open(payload, "wb") as f:
                f.write(os.urandom(64 * 1024 + i))
            metainfo = os.path.join(self.dir, f"t{i}.torrent")
            subprocess.run(["mktorrent", "-a", tracker, "-o", metainfo, payload],
                           check=True, capture_output=True)
            os.remove(payload)
            subprocess.run([CLI, "add", metainfo], env=self.env, check=True, capture_output=True)

    def launch(self, *args):
        return self.spawn([PROGRAM, *args], stderr=self.files[1])

    def x(self, *argv):
        return subprocess.run(list(argv), env=self.env, capture_output=True, text=True)

    def window(self, visible=True):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", "^" + TITLE + "$"]
        ids = self.x(*argv).stdout.split()
        return ids[0] if ids else None

    def active_window(self):
        return self.x("xdotool", "getactivewindow").stdout.strip()

    def pixel(self, window, dx, dy):
        """The colour at (dx, dy) from the window's centre."""
        geometry = dict(line.split("=") for line in self.x("xdotool", "getwindowgeometry", "--shell", window).stdout.split())
        x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2 + dx
        y = int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2 + dy
        out = self.x("import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-").stdout
        values = out.splitlines()[-1].split("(")[1].split(")")[0].split(",")
        return tuple(int(float(v)) for v in values[:3])

    def shows_popup(self, window, width):
        """A dialog of `width` is centred on the window: its padding shows the dialog's ground."""
        colour = self.pixel(window, -width // 2 + 8, 0)
        return all(abs(a - b) <= 6 for a, b in zip(colour, POPUP_GROUND))

    def shows_add_sheet(self):
        """The add sheet's "Choose Save Folder" button (the toolbar has an "Add Torrent" of its
        own) is on screen, as AT-SPI reads it (the accessibility bus must run and the program
        be started with it on)."""
        out = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                               "atspi_locate.py"), "ZarnTorrent", "push button",
                              "Choose Save Folder"], env=self.env, capture_output=True, timeout=120)
        return out.returncode == 0

    def key(self, window, *keys):
        """Types `keys` into the window; None (a failure to wait on) when it was sent."""
        self.x("xdotool", "windowactivate", "--sync", window)
        self.x("xdotool", "key", "--clearmodifiers", *keys)

    def start_tray_host(self):
        """A StatusNotifierWatcher stand-in on the private bus: the desktop has a tray. Returns
        the watcher (SIGUSR1 clicks the program's item again) and `heard(word)`, whether it
        has said that word yet."""
        watcher = self.spawn(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                               "status_notifier_watcher.py")], stdout=subprocess.PIPE)
        os.set_blocking(watcher.stdout.fileno(), False)
        said = []

        def heard(word):
            chunk = watcher.stdout.read()
            if chunk:
                said.extend(chunk.decode().split())
            return word in said
        if not wait_for(lambda: heard("ready")):
            raise RuntimeError("the tray host never came up")
        return watcher, heard

    def live_tile(self):
        return os.path.join(self.data, "Halvorn", "SuiteTelemetry", "LiveTiles", "zarntorrent.json")

    def close(self):
        for process in reversed(self.processes):
            # Asked first: a server killed outright (nginx's master) leaves its workers behind.
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    process.kill()
            process.wait()
            for stream in (process.stdout, process.stderr):
                if stream:
                    stream.close()
        for f in self.files:
            f.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def exits(process, limit=60.0):
    try:
        return process.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        return None


@unittest.skipUnless(PROGRAM and CLI and shutil.which("Xvfb") and shutil.which("openbox")
                     and shutil.which("xdotool") and shutil.which("dbus-daemon"), "the desktop tools are not installed")
class DesktopProgramTests(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()

    def tearDown(self):
        self.desktop.close()

    def start(self, *args):
        program = self.desktop.launch(*args)
        window = wait_for(self.desktop.window)
        if window is None:
            with open(os.path.join(self.desktop.dir, "program.log")) as f:
                self.fail("the main window never showed: " + f.read()[-3000:])
        return program, window

    def test_on_software_opengl_it_draws_with_qt_quicks_own_renderer_unless_told_otherwise(self):
        line = "Drawing with Qt Quick's software renderer"
        log = os.path.join(self.desktop.state, "logs", "zarntorrent.log")
        for told, expected in ((None, True), ("opengl", False)):
            with self.subTest(QSG_RHI_BACKEND=told):
                if told:
                    self.desktop.env["QSG_RHI_BACKEND"] = told
                program, window = self.start()
                # The window is drawn: its ground, not black, around the centre.
                self.assertTrue(wait_for(lambda: sum(self.desktop.pixel(window, 0, -300)) > 0), "nothing drawn")
                with open(log) as f:
                    self.assertEqual(line in f.read(), expected)
                program.terminate()
                self.assertEqual(exits(program), 0)
                os.remove(log)

    def test_downloads_feed_the_launcher_and_sigterm_saves_and_clears(self):
        d = self.desktop
        d.add_torrents(2)
        program, window = self.start()
        # The drawn tile is the window's 128-pixel icon.
        icon = d.x("xprop", "-id", window, "_NET_WM_ICON").stdout
        self.assertIn("128", icon.split("=", 1)[-1][:40])
        # Two downloads: progress and a count of 2 on the launcher, and the live tile.
        self.assertTrue(wait_for(lambda: os.path.exists(d.live_tile())))
        self.assertTrue(wait_for(lambda: '"count-visible"' in open(d.launcher_log).read()))
        log = open(d.launcher_log).read()
        self.assertIn("application://com.halvorn.zarntorrent.desktop", log)
        self.assertRegex(log, r'string "count"\s+variant\s+int64 2')
        self.assertRegex(log, r'string "progress-visible"\s+variant\s+boolean true')

        os.remove(os.path.join(d.state, "queue.json"))
        program.send_signal(signal.SIGTERM)  # no alert, although downloads run
        self.assertEqual(exits(program), 0)
        with open(os.path.join(d.state, "queue.json")) as f:
            self.assertEqual(len(json.load(f)), 2)
        self.assertFalse(os.path.exists(d.live_tile()))
        # The launcher was cleared on the way out.
        self.assertRegex(open(d.launcher_log).read().rsplit("member=Update", 1)[-1],
                         r'string "progress-visible"\s+variant\s+boolean false')

    def test_a_slow_but_finishing_shutdown_is_awaited_and_saves_everything(self):
        d = self.desktop
        # The quit's "stopped" announce takes its time (a slow tracker), well within the
        # program's own bounds: the program waits for it rather than cut it off.
        tracker = SlowStopTracker(delay=0.8)
        self.addCleanup(tracker.close)
        d.add_torrents(1, tracker=tracker.url)
        program, window = self.start()
        tracker.program = program
        self.assertTrue(tracker.started.wait(180), "no started announce")
        os.remove(os.path.join(d.state, "queue.json"))
        program.send_signal(signal.SIGTERM)
        self.assertEqual(exits(program), 0)
        self.assertTrue(tracker.stopped.is_set(), "no stopped announce")
        self.assertTrue(wait_for(lambda: tracker.stop_answered_in_time is not None, limit=30))
        self.assertTrue(tracker.stop_answered_in_time, "the program ended before the tracker answered")
        # Everything saved: the queue, and the mark of a clean stop.
        self.assertEqual(len(queue_records(d.state)), 1)
        self.assertFalse(os.path.exists(os.path.join(d.state, "engine-running")))
        self.assertFalse(os.path.exists(d.live_tile()))

    def test_xdg_open_hands_a_magnet_link_to_the_running_instance(self):
        d = self.desktop
        subprocess.run([os.path.join(ROOT, "scripts", "install-desktop-entry"), PROGRAM], env=d.env, check=True)
        entry = os.path.join(d.data, "applications", "com.halvorn.zarntorrent.desktop")
        self.assertEqual(subprocess.run(["desktop-file-validate", entry], capture_output=True).returncode, 0)
        d.x("xdg-mime", "default", "com.halvorn.zarntorrent.desktop", "x-scheme-handler/magnet")
        self.assertEqual(d.x("xdg-mime", "query", "default", "x-scheme-handler/magnet").stdout.strip(),
                         "com.halvorn.zarntorrent.desktop")

        # The sheet is read through AT-SPI: its ground is a gradient, not one colour.
        d.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        d.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        program, window = self.start()
        self.assertFalse(d.shows_add_sheet())
        d.x("xdotool", "windowminimize", "--sync", window)
        magnet = "magnet:?xt=urn:btih:" + "ab" * 20 + "&dn=probe"
        opener = subprocess.run(["xdg-open", magnet], env=d.env, capture_output=True, timeout=120)
        # The second process handed the link over and ended; the first one runs on.
        self.assertEqual(opener.returncode, 0, opener.stderr)
        self.assertIsNone(program.poll())
        self.assertTrue(wait_for(lambda: d.window() == window and d.active_window() == window))
        self.assertTrue(wait_for(d.shows_add_sheet, step=1), "the add sheet did not open")

    def test_one_program_at_a_time_on_a_state_folder_whatever_the_bus(self):
        d = self.desktop
        d.add_torrents(1)
        program, window = self.start()
        # On another session bus, and with none at all, there is no owner to hand over to:
        # the second program refuses on its own, naming the first.
        other = d.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE)
        other_bus = other.stdout.readline().decode().strip()
        # Read through AT-SPI on the other bus, where the second program is the only one.
        d.processes.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                            env=dict(d.env, DBUS_SESSION_BUS_ADDRESS=other_bus),
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        reason = f"ZarnTorrent is already running on the state folder {d.state} (process {program.pid})"
        for bus in (other_bus, "unix:path=" + os.path.join(d.dir, "no-bus")):
            with self.subTest(bus=bus):
                env = dict(d.env, DBUS_SESSION_BUS_ADDRESS=bus, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
                second = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                          text=True)
                # Started from a launcher there is no terminal: the refusal shows in a dialog
                # of its own, and the program ends once it is dismissed.
                notice = wait_for(lambda: second.poll() is not None or self.notice_window())
                self.assertIsNone(second.poll(), "ended without showing why")
                if bus == other_bus:
                    for role, text in (("label", "ZarnTorrent is already running"), ("label", reason + ": only one "
                                       "program may run the engine on it at a time. Use the running one, or quit it "
                                       "first.")):
                        self.assertTrue(wait_for(lambda: subprocess.run(
                            ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                              "atspi_locate.py"), "ZarnTorrent", role, text],
                            env=env, capture_output=True, timeout=120).returncode == 0, limit=60), text)
                self.assertIsNone(second.poll())
                d.key(notice, "Return")
                self.assertEqual(exits(second, limit=120), 1)
                self.assertIn(reason, second.stderr.read())
                second.stderr.close()
        self.assertIsNone(program.poll())
        # The command-line program works beside it as before.
        listed = subprocess.run([CLI, "list"], env=d.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(len(listed.stdout.splitlines()), 1)
        # Killed outright, it leaves its lock file behind, which blocks nobody.
        program.kill()
        program.wait()
        self.assertTrue(os.path.exists(os.path.join(d.state, "engine.lock")))
        self.assertTrue(wait_for(lambda: d.window() is None))
        again, _ = self.start()
        self.assertIsNone(again.poll())
        again.terminate()
        self.assertEqual(exits(again), 0)

    def notice_window(self):
        """The refused second program's dialog: a window titled by the program's name alone."""
        ids = self.desktop.x("xdotool", "search", "--onlyvisible", "--name", "^ZarnTorrent$").stdout.split()
        return ids[0] if ids else None

    def test_tray_item_opens_the_panel(self):
        d = self.desktop
        _, heard = self.desktop.start_tray_host()
        program, window = self.start()
        self.assertTrue(wait_for(lambda: heard("registered")), "the program showed no tray item")
        self.assertTrue(wait_for(lambda: heard("activated")))
        panel = wait_for(lambda: (d.x("xdotool", "search", "--onlyvisible", "--name", "^ZarnTorrent$").stdout.split()
                                  or [None])[0])
        self.assertIsNotNone(panel, "the tray panel did not open")
        geometry = dict(line.split("=") for line in d.x("xdotool", "getwindowgeometry", "--shell", panel).stdout.split())
        self.assertEqual(int(geometry["WIDTH"]), 330)
        # Drawn: its dark green ground, not an empty window.
        self.assertTrue(wait_for(lambda: (lambda c: c[1] > c[0] and sum(c) > 30)(d.pixel(panel, -160, 0))),
                        d.pixel(panel, -160, 0))
        self.assertIsNone(program.poll())

    def close_window(self, program, until):
        """The window manager's close, asked again until `until` holds: by Alt+F4 in openbox,
        which a loaded machine can deliver before the window is managed or focused, and by the
        window manager's close request (wmctrl), which needs neither."""
        d = self.desktop
        tries = [0]

        def close():
            if until():
                return True
            shown = d.window()
            if shown is None or program.poll() is not None:
                return None
            tries[0] += 1
            if tries[0] % 2:
                d.key(shown, "alt+F4")
            else:
                d.x("wmctrl", "-i", "-c", shown)
            return None
        self.assertTrue(wait_for(close, step=2), f"not so after {tries[0]} close requests")

    def test_closing_never_leaves_a_running_program_with_no_window(self):
        d = self.desktop
        # No tray (the default desktop's case): the close is a quit, with nothing to confirm.
        program, _ = self.start()
        self.close_window(program, lambda: program.poll() is not None)
        self.assertEqual(exits(program), 0)

        # No tray and a download running: the quit's warning shows in the window, which stays.
        d.add_torrents(1)
        program, window = self.start()
        self.assertTrue(wait_for(lambda: os.path.exists(d.live_tile())))  # downloading
        self.close_window(program, lambda: d.shows_popup(window, 460))
        self.assertEqual(d.window(), window)
        self.assertIsNone(program.poll())
        d.key(window, "Tab", "Tab", "space")  # Cancel: the program and its window stay
        self.assertTrue(wait_for(lambda: not d.shows_popup(window, 460)))
        self.assertEqual(d.window(), window)
        self.assertIsNone(program.poll())
        program.send_signal(signal.SIGTERM)
        self.assertEqual(exits(program), 0)

    def test_with_a_tray_the_closed_window_hides_and_comes_back_when_the_tray_goes(self):
        d = self.desktop
        watcher, heard = self.desktop.start_tray_host()
        program, _ = self.start()
        self.assertTrue(wait_for(lambda: heard("registered")), "the program showed no tray item")
        self.close_window(program, lambda: d.window() is None)
        self.assertIsNone(program.poll())  # it lives on in the tray
        # Another launch brings the window back.
        second = d.launch()
        self.assertEqual(exits(second), 0)
        self.assertTrue(wait_for(lambda: d.window() is not None))
        self.assertIsNone(program.poll())
        # Hidden again, then the tray host goes away: the window shows again.
        self.close_window(program, lambda: d.window() is None)
        watcher.terminate()
        watcher.wait()
        self.assertTrue(wait_for(lambda: d.window() is not None), "the window stayed hidden without a tray")
        self.assertIsNone(program.poll())

    def test_ctrl_q_without_downloads_quits_at_once(self):
        d = self.desktop
        program, window = self.start()
        # Sent again until the program ends: a second Ctrl+Q during the shutdown starts nothing.
        wait_for(lambda: program.poll() is not None or d.key(window, "ctrl+q"), step=2)
        self.assertEqual(exits(program), 0)

    def test_quit_alert_cancel_then_remember_my_choice(self):
        d = self.desktop
        d.add_torrents(1)
        program, window = self.start()
        self.assertTrue(wait_for(lambda: os.path.exists(d.live_tile())))  # downloading

        # Cancel (check box on): the program runs on and nothing is saved. Ctrl+Q is sent
        # again until the alert shows (the menus may not take keys yet).
        self.assertTrue(wait_for(lambda: d.shows_popup(window, 460) or d.key(window, "ctrl+q"), step=2),
                        "no quit alert")
        d.key(window, "space", "Tab", "Tab", "space")
        self.assertTrue(wait_for(lambda: not d.shows_popup(window, 460)))
        self.assertIsNone(program.poll())
        self.assertNotIn(False, [d.settings().get("confirmQuitWithActiveTransfers", True)])

        # "Quit & Save Progress" with "Remember my choice": saved before the program ends.
        self.assertTrue(wait_for(lambda: d.shows_popup(window, 460) or d.key(window, "ctrl+q"), step=2),
                        "no quit alert the second time")
        d.key(window, "space", "Tab", "space")
        self.assertEqual(exits(program), 0)
        self.assertIs(d.settings()["confirmQuitWithActiveTransfers"], False)

        # Next time: no alert.
        program, window = self.start()
        self.assertTrue(wait_for(lambda: os.path.exists(d.live_tile())))
        wait_for(lambda: program.poll() is not None or d.key(window, "ctrl+q"), step=2)
        self.assertEqual(exits(program), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
