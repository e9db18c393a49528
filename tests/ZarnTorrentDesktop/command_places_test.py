#!/usr/bin/env python3
"""Every command from where the user clicks it, in the running program on the real engine
under Xvfb and a private session bus: the menu bar's menus, the toolbar, the sidebar, a
card's buttons, the inspector's buttons and the tray panel, each clicked with xdotool at
the place AT-SPI reads, whether it is enabled read first, and its visible effect checked —
the page or sheet it opens, the saved queue and settings, the clipboard, the file written,
the file manager asked, the removal with its files kept or gone, the window shown and the
quit. One program start serves every row, in an order where each row leaves the program as
the next one expects."""
import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_program_test import CLI, PROGRAM, exits, queue_records, wait_for  # noqa: E402
import inspector_desktop_test  # noqa: E402  (the module: its test class is not to run here)
from inspector_desktop_test import Inspector  # noqa: E402
from row_card_desktop_test import RowCard  # noqa: E402
from settings_desktop_test import SettingsDesktop  # noqa: E402
from workspace_desktop_test import SYSTEM_PYTHON, free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FETCHING = "Fetching Sample"  # its data is nowhere: it stays downloading
KEPT = "Kept Sample"  # its data lies in the save folder: a recheck finds it complete

# What shows each page of the window.
SETTINGS_PAGE = ("combo box", "Bind to Interface (Kill-Switch):")
DISCOVER_PAGE = ("text", "Type anything to search live", True)
RSS_PAGE = ("push button", "Check All Feeds Now")
PLUGINS_PAGE = ("push button", "Install Plugin…")
LOGS_PAGE = ("push button", "Send Feedback & Ideas")
ARABIC = "العربية (Arabic)"  # a language of the menu's first screen


class Commands(RowCard, SettingsDesktop):
    """The card, inspector and menu helpers, and the settings tests' sidebar scrolling."""
    SHOWING_ONLY = True  # every lookup here wants what the user sees

    def __init__(self):
        super().__init__()
        self.window_id = None

    def pane(self):
        """The inspector of whichever torrent is selected."""
        for name in (FETCHING, KEPT):
            found = self.find(name, role="panel")
            if found:
                return found
        return None

    def shows(self, role, name, prefix=False):
        return self.find(name, role=role, prefix=prefix)

    def press(self, role, name, prefix=False, last=False):
        """Clicks the showing control of that role and name (the last one drawn, given
        `last`: a sheet's above the window's); the control as read just before the click,
        its "sensitive" state among it."""
        def lookup():
            hits = [o for o in self.objects() if o["role"] == role and o["showing"] and o["box"]
                    and (o["name"].startswith(name) if prefix else o["name"] == name)]
            return (hits[-1] if last else hits[0]) if hits else None
        control = wait_for(lookup, limit=120)
        if not control:
            raise AssertionError(f"no {role} {name!r}: {self.shown()}")
        if control["sensitive"]:
            self.click(control)
        return control

    def menu(self, *path):
        """Opens the menu bar's menu `path[0]` (None: a menu already open) and takes the entries
        of the rest in turn; the last entry as read before its click."""
        if path[0] is not None:  # else a menu already open
            title = wait_for(lambda: self.find(path[0], role="menu bar"), limit=120)
            if not title:
                raise AssertionError(f"the menu bar shows no {path[0]!r}: {self.shown()}")
            self.click(title)
        entry = None
        for text in path[1:]:
            entry = wait_for(lambda: self.reachable(self.menu_entry(text)), limit=60)
            if not entry:
                raise AssertionError(f"the menu shows no {text!r}: {self.shown()}")
            if entry["sensitive"]:
                self.click(entry)
        return entry

    def reachable(self, entry):
        """The menu entry when it lies on the screen; a long menu (the languages) runs past the
        screen's foot, and is scrolled with the wheel, as a user does, until it does not."""
        if not entry:
            return None
        x, y, w, h = entry["box"]
        if y + h <= 1000:  # the screen's height
            return entry
        self.x("xdotool", "mousemove", "--sync", str(x + w // 2), "900")
        self.x("xdotool", "click", "--repeat", "5", "--delay", "40", "5")
        return None

    def card_button(self, torrent, name):
        """Clicks the button of that name on the card of `torrent`."""
        card = wait_for(lambda: self.card(torrent), limit=120)
        button = wait_for(lambda: self.within(self.card(torrent), name), limit=60)
        if not (card and button):
            raise AssertionError(f"no {name!r} on the card of {torrent}: {self.shown()}")
        self.click(button)
        return button

    def select_card(self, torrent):
        card = wait_for(lambda: self.card(torrent), limit=120)
        if not card:
            raise AssertionError(f"no card of {torrent}: {self.shown()}")
        self.click(card)
        if not wait_for(lambda: self.find(torrent, role="panel"), limit=120):
            raise AssertionError(f"the inspector never showed {torrent}")

    def tray_panel(self):
        """The tray panel's visible window, or None."""
        ids = self.x("xdotool", "search", "--onlyvisible", "--name", "^ZarnTorrent$").stdout.split()
        return ids[0] if ids else None

    def tray_button(self, name):
        """Clicks the tray panel's showing button of that name; the button. AT-SPI places the
        panel's objects as if the panel stood at the screen's corner, so the click is moved
        by where the panel really is."""
        def lookup():
            panel, objects = self.tray_panel(), self.objects()
            # The panel's objects follow its frame in the tree.
            at = next((i for i, o in enumerate(objects) if o["role"] == "frame" and o["name"] == "ZarnTorrent"), None)
            if not panel or at is None:
                return None
            button = next((o for o in objects[at:] if o["role"] == "push button" and o["name"] == name
                           and o["showing"] and o["box"]), None)
            return button and (panel, objects[at], button)
        found = wait_for(lookup, limit=120)
        if not found:
            raise AssertionError(f"the tray panel shows no {name!r}: {self.shown()}")
        panel, frame, button = found
        g = dict(line.split("=") for line in self.x("xdotool", "getwindowgeometry", "--shell", panel).stdout.split())
        x, y, w, h = button["box"]
        x += int(g["X"]) - frame["box"][0]
        y += int(g["Y"]) - frame["box"][1]
        self.click(dict(button, box=[x, y, w, h]))
        return button


@unittest.skipUnless(PROGRAM and CLI and shutil.which("Xvfb") and shutil.which("openbox") and shutil.which("xdotool")
                     and shutil.which("mktorrent") and shutil.which("xclip") and os.path.exists(SYSTEM_PYTHON),
                     "the desktop tools are not installed")
class CommandPlacesDesktopTests(unittest.TestCase):
    def setUp(self):
        self.desktop = Commands()
        d = self.desktop
        self.home = os.path.join(d.dir, "home")
        self.saves = os.path.join(self.home, "Downloads")
        os.makedirs(self.saves)
        settings = d.settings()
        settings.update({"listenPort": free_port(), "defaultSaveDirectoryPath": self.saves})
        d.write_settings(settings)
        # The file manager and the browser are stand-ins that note what they were asked.
        self.file_manager = os.path.join(d.dir, "file-manager.log")
        d.spawn([SYSTEM_PYTHON, os.path.join(HERE, "file_manager_stand_in.py"), self.file_manager])
        self.assertTrue(wait_for(lambda: os.path.exists(self.file_manager), limit=60))
        bin_dir = os.path.join(d.dir, "bin")
        os.makedirs(bin_dir)
        self.opened = os.path.join(d.dir, "xdg-open.log")
        inspector_desktop_test.InspectorDesktopTests.stand_in(os.path.join(bin_dir, "xdg-open"), self.opened)
        d.env["PATH"] = bin_dir + ":" + d.env["PATH"]

        # Two torrents on a tracker nothing answers, queued by the command line: one whose
        # data exists nowhere, one whose data lies in the save folder.
        work = os.path.join(d.dir, "work")
        os.makedirs(work)
        for name, where in ((FETCHING, work), (KEPT, self.saves)):
            content = os.path.join(where, name)
            os.makedirs(content)
            for part, size in (("one.bin", 70000), ("two.bin", 33333)):
                with open(os.path.join(content, part), "wb") as f:
                    f.write(os.urandom(size))
            metainfo = os.path.join(work, name + ".torrent")
            subprocess.run(["mktorrent", "-a", "http://127.0.0.1:9/announce", "-l", "15", "-o", metainfo, content],
                           check=True, capture_output=True)
            subprocess.run([CLI, "add", metainfo, "--save-dir", self.saves], env=d.env, check=True,
                           capture_output=True)
        shutil.rmtree(os.path.join(work, FETCHING))

    def tearDown(self):
        self.desktop.close()

    def record(self, name):
        return next((r for r in queue_records(self.desktop.state) if r.get("displayName") == name), None)

    def statuses(self):
        return sorted(r.get("status") for r in queue_records(self.desktop.state))

    def alt_speed(self):
        try:
            return self.desktop.settings().get("altSpeedEnabled", False)
        except (OSError, ValueError):
            return None

    def test_every_command_does_what_it_says_from_where_it_is_clicked(self):
        d = self.desktop
        watcher, heard = d.start_tray_host()
        program = d.launch()
        window = wait_for(d.window)
        self.assertIsNotNone(window, "the main window never showed")
        d.window_id = window
        d.x("xdotool", "windowsize", "--sync", window, "1560", "960")
        self.assertTrue(wait_for(lambda: heard("activated"), limit=120), "the program showed no tray item")
        self.assertTrue(wait_for(lambda: d.card(FETCHING) and d.card(KEPT), limit=180), d.shown())
        info_hash = self.record(KEPT)["infoHashHex"]
        exported = os.path.join(self.saves, KEPT + ".torrent")

        def menu(*path):
            return lambda: d.menu(*path)

        def button(name, prefix=False):
            return lambda: d.press("push button", name, prefix)

        def sidebar(name, ready):
            """A sidebar row; one the window cuts off is scrolled into view first."""
            def click():
                row = wait_for(lambda: d.find(name, role="push button", prefix=True), limit=120)
                if not row:
                    raise AssertionError(f"no sidebar row {name!r}: {d.shown()}")
                x, y, w, h = d.geometry(window)
                if y + 215 < row["box"][1] + row["box"][3] // 2 < y + h - 110:
                    d.click(row)
                else:
                    d.show_page(name, ready, prefix=True)
                return row
            return click

        def card(torrent, name):
            return lambda: d.card_button(torrent, name)

        def inspector(name, role="push button"):
            """A control of the inspector, scrolled into the pane first."""
            def click():
                control = d.scroll_to(lambda: d.find(name, role=role), limit=60)
                if not control:
                    raise AssertionError(f"the inspector shows no {name!r}: {d.shown()}")
                d.click(control)
                return control
            return click

        def tray(name):
            """A button of the tray panel, the panel opened by a click on the tray icon first
            (it closes when another window takes the focus)."""
            def click():
                if not d.tray_panel():
                    watcher.send_signal(signal.SIGUSR1)
                    if not wait_for(d.tray_panel, limit=60):
                        raise AssertionError("the tray icon's click showed no panel")
                return d.tray_button(name)
            return click

        def shows(role, name, prefix=False):
            return lambda: d.shows(role, name, prefix)

        def both_cards():
            return d.card(FETCHING) and d.card(KEPT)

        def statuses(test):
            return lambda: self.statuses() and test(self.statuses())

        def status(name, test):
            return lambda: test((self.record(name) or {}).get("status"))

        def clipboard(text):
            return lambda: d.clipboard().strip().lower().startswith(text)

        def revealed():
            with open(self.file_manager) as f:
                return any(line.startswith("ShowItems file://") and KEPT.replace(" ", "%20") in line for line in f)

        def browsed():
            if not os.path.exists(self.opened):
                return False
            with open(self.opened) as f:
                return "https://" in f.read()

        def mirrored(on):
            def sidebar_side():
                row = d.find("All Torrents", role="push button", prefix=True)
                return row and (row["box"][0] > 800) == on
            return sidebar_side

        def turtle(on):
            return lambda: self.alt_speed() is on

        def cancel(check):
            """Closes the sheet or panel that `check` shows with its Cancel (the last one
            drawn: a sheet's above the window's)."""
            d.press("push button", "Cancel", last=True)
            return wait_for(lambda: not check(), limit=60)

        def escape(check):
            d.key(window, "Escape")
            return wait_for(lambda: not check(), limit=60)

        def save(_):
            d.press("push button", "Save")
            return wait_for(lambda: os.path.isfile(exported), limit=120)

        def copy_info_hash(_):
            d.click(d.menu_entry("Copy Info Hash"))
            return wait_for(clipboard(info_hash), limit=60)

        paused, active = "paused".__eq__, "paused".__ne__
        sheet = ("push button", "Choose Save Folder")
        create_sheet = ("check box", "Start seeding immediately after creating")
        open_panel = ("push button", "Open")
        removal = ("dialog", "Remove Torrent & Delete Downloaded Files?")
        # (where and what, its click, what must then show or hold, how to close what it opened)
        rows = [
            ("menu Settings…", menu("ZarnTorrent", "Settings…"), shows(*SETTINGS_PAGE), None),
            ("menu Discover & Search", menu("File", "Discover & Search"), shows(*DISCOVER_PAGE), None),
            ("menu RSS Auto-Download", menu("File", "RSS Auto-Download"), shows(*RSS_PAGE), None),
            ("menu Plugins & VPN", menu("File", "Plugins & VPN"), shows(*PLUGINS_PAGE), None),
            ("menu All Torrents", menu("File", "All Torrents"), both_cards, None),
            ("sidebar Engine & Shield", sidebar("Engine & Shield", shows(*SETTINGS_PAGE)), shows(*SETTINGS_PAGE), None),
            ("sidebar Version & Logs", sidebar("Version & Logs", shows(*LOGS_PAGE)), shows(*LOGS_PAGE), None),
            ("sidebar Plugins", sidebar("Plugins, VPN & Proxy", shows(*PLUGINS_PAGE)), shows(*PLUGINS_PAGE), None),
            ("sidebar Discover & Search", sidebar("Discover & Search", shows(*DISCOVER_PAGE)), shows(*DISCOVER_PAGE),
             None),
            ("sidebar RSS Auto-Download", sidebar("RSS Auto-Download", shows(*RSS_PAGE)), shows(*RSS_PAGE), None),
            ("sidebar All Torrents", sidebar("All Torrents", both_cards), both_cards, None),
            ("menu Add Magnet / Torrent…", menu("File", "Add Magnet / Torrent…"), shows(*sheet), cancel),
            ("toolbar Add Torrent", button("Add Torrent"), shows(*sheet), cancel),
            ("menu Open .torrent File…", menu("File", "Open .torrent File…"), shows(*open_panel), cancel),
            ("toolbar Open .torrent", button("Open .torrent"), shows(*open_panel), cancel),
            ("menu Create .torrent File…", menu("File", "Create .torrent File…"), shows(*create_sheet), cancel),
            ("toolbar Create", button("Create"), shows(*create_sheet), cancel),
            ("toolbar version badge", button("Version v", prefix=True), shows(*LOGS_PAGE), escape),
            ("toolbar feedback", button("Listening to you", prefix=True), browsed, None),
            ("menu Toggle Turtle Mode", menu("File", "Toggle Turtle Mode"), turtle(True), None),
            ("toolbar Turtle", button("Turtle"), turtle(False), None),
            ("toolbar Full Speed", button("Full Speed"), turtle(True), None),
            ("tray Toggle Turtle Mode", tray("Toggle Turtle Mode"), turtle(False), None),
            ("menu Pause All", menu("File", "Pause All"), statuses(lambda s: all(map(paused, s))), None),
            ("menu Resume All", menu("File", "Resume All"), statuses(lambda s: all(map(active, s))), None),
            ("toolbar Pause All", button("Pause All (Ctrl+.)"), statuses(lambda s: all(map(paused, s))), None),
            ("sidebar Paused", sidebar("Paused", both_cards), both_cards, None),
            ("sidebar Downloading", sidebar("Downloading", lambda: not d.card(FETCHING) and not d.card(KEPT)),
             lambda: not d.card(FETCHING) and not d.card(KEPT), None),
            ("toolbar Resume All", button("Resume All (Ctrl+R)"), statuses(lambda s: all(map(active, s))), None),
            ("sidebar All Torrents again", sidebar("All Torrents", both_cards), both_cards, None),
            ("tray Pause All", tray("Pause All"), statuses(lambda s: all(map(paused, s))), None),
            ("tray Resume All", tray("Resume All"), statuses(lambda s: all(map(active, s))), None),
            ("tray a row's Pause", tray("Pause"), statuses(lambda s: s.count("paused") == 1), None),
            ("tray a row's Resume", tray("Resume"), statuses(lambda s: all(map(active, s))), None),
            ("card Pause", card(KEPT, "Pause"), status(KEPT, paused), None),
            ("card Resume", card(KEPT, "Resume"), status(KEPT, active), None),
            ("card Reveal in File Manager", card(KEPT, "Reveal in File Manager"), revealed, None),
            ("card More Actions", card(KEPT, "More Actions"), lambda: d.menu_entry("Copy Info Hash"), copy_info_hash),
            ("inspector Magnet", inspector("Magnet"), clipboard("magnet:?xt=urn:btih:" + info_hash), None),
            ("inspector .torrent", inspector(".torrent"), shows("push button", "Save"), save),
            ("inspector Sequential Download", inspector("Sequential Download (Stream Preview)", "check box"),
             lambda: (self.record(KEPT) or {}).get("isSequential") is True, None),
            ("inspector Trackers tab", inspector("Trackers"),
             lambda: Inspector.card(d, "http://127.0.0.1:9/announce"), None),  # the tracker's card, not a torrent's
            ("menu Force Reannounce Selected", menu("File", "Force Reannounce Selected"),
             lambda: d.banner(r"(\d+/\d+ trackers responded|No trackers responded).*", limit=5), None),
            ("inspector Overview tab", inspector("Overview"), shows("label", "Share Ratio ", prefix=True), None),
            ("menu Force Recheck Selected", menu("File", "Force Recheck Selected"),
             lambda: d.banner(r"Verified complete — (\d+)/\1 pieces OK \(100%\)", limit=5), None),
            # Arabic mirrors the window: the sidebar moves to the right-hand side.
            ("menu Language", menu("File", "Language", ARABIC), mirrored(True), None),
            ("menu Language English", menu("File", "Language", "English"), mirrored(False), None),
            ("toolbar Language", lambda: d.press("push button", "Language") and d.menu(None, ARABIC), mirrored(True),
             None),
            ("menu Language English again", menu("File", "Language", "English"), mirrored(False), None),
            ("menu Remove Selected Torrent…", menu("File", "Remove Selected Torrent…"), shows(*removal), cancel),
            ("tray Quit while downloading", tray("Quit"), shows("push button", "Quit & Save Progress"), cancel),
        ]

        d.select_card(KEPT)
        for where, click, check, close in rows:
            with self.subTest(command=where):
                print(where, file=sys.stderr, flush=True)  # where a stuck run stands
                control = click()
                if control:
                    self.assertTrue(control["sensitive"], f"{where} is disabled where it acts")
                done = wait_for(check, limit=120)
                if not done:
                    print(f"{where} did nothing visible: {d.shown()}", file=sys.stderr, flush=True)
                self.assertTrue(done, f"{where} did nothing visible")
                if close:
                    self.assertTrue(close(check), f"what {where} opened stayed: {d.shown()}")
        self.assertTrue(both_cards(), "a command removed a torrent")
        self.assertIsNone(program.poll())

        # The quick capture bar's Start acts only on something typed.
        field = d.find("Paste magnet:?", prefix=True, role="text")
        start = d.find("Start", role="push button")
        self.assertTrue(field and start)
        self.assertFalse(start["sensitive"], "Start is enabled on an empty field")
        d.click(field)
        d.x("xdotool", "type", "--delay", "5", "magnet:?xt=urn:btih:" + "cd" * 20)
        self.assertTrue(wait_for(lambda: (d.find("Start", role="push button") or {}).get("sensitive"), limit=60),
                        "Start stayed disabled with a magnet typed")
        d.x("xdotool", "key", "ctrl+a", "BackSpace")
        self.assertTrue(wait_for(lambda: not (d.find("Start", role="push button") or {}).get("sensitive"), limit=60),
                        "Start stayed enabled once the field was emptied")

        # Removed from where they are chosen: one with its files, one from the queue only,
        # its files kept.
        for name, answer, files_left in ((FETCHING, "Delete Torrent + Data", False),
                                         (KEPT, "Remove from Queue Only", True)):
            with self.subTest(command="menu Remove Selected Torrent… " + answer):
                d.select_card(name)
                d.menu("File", "Remove Selected Torrent…")
                self.assertTrue(wait_for(shows(*removal), limit=120), d.shown())
                d.press("push button", answer)
                self.assertTrue(wait_for(lambda: self.record(name) is None and not d.card(name), limit=120),
                                f"{name} stayed: {d.shown()}")
                self.assertEqual(os.path.exists(os.path.join(self.saves, name)), files_left)

        # With nothing listed the commands on the selected torrent show nothing. The menu's
        # entries stay enabled; the Settings… that follows them shows once they were handled.
        for entry in ("Force Reannounce Selected", "Force Recheck Selected", "Remove Selected Torrent…"):
            self.assertTrue(d.menu("File", entry)["sensitive"], entry)
        d.menu("ZarnTorrent", "Settings…")
        self.assertTrue(wait_for(shows(*SETTINGS_PAGE), limit=120), d.shown())
        self.assertFalse(d.shows(*removal), "the removal was asked with nothing to remove")
        self.assertFalse(d.alerts(), "a banner showed with nothing listed")

        # With a tray the closed window hides; the tray's Open Studio brings it back.
        d.x("wmctrl", "-i", "-c", window)
        self.assertTrue(wait_for(lambda: d.window() is None, limit=120), "the closed window stayed")
        tray("Open Studio")()
        self.assertTrue(wait_for(lambda: d.window() is not None, limit=120), "Open Studio showed no window")

        # Quit from the program's menu: nothing downloads, so it ends at once.
        d.menu("ZarnTorrent", "Quit")
        self.assertEqual(exits(program, limit=120), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
