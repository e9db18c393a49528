#!/usr/bin/env python3
"""The file and folder panels in the running program, on the real engine under Xvfb and a
private session bus, worked through AT-SPI and xdotool as a user types into them: names
typed into the inspector's export and the create sheet's save panel (a plain name, a name
with its type, a name in a subfolder, a folder's name then a name; Return or "Save") are
written where the user said, a file already there under the final name is replaced only once
the user says so, and a path that cannot be written is reported; Open .torrent takes a path typed straight away
from "/" or "~"; Move Folder and the default download folder take the empty folder the panel
shows."""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_program_test import CLI, PROGRAM, queue_records, wait_for  # noqa: E402
from inspector_desktop_test import Inspector  # noqa: E402
from settings_desktop_test import SETTINGS_ROW, SettingsDesktop  # noqa: E402
from workspace_desktop_test import free_port  # noqa: E402

NAME = "Panel Sample"
EXPORT_TITLE = "Export .torrent File"
# How long a panel, a file or a toast may take to follow a click or a key on a loaded
# machine; the program's start and the engine's first answers get longer.
RESPONSE = 45
STARTUP = 180


class Panels(Inspector, SettingsDesktop):
    def pane(self):
        return self.find(NAME, role="panel")

    def press_in_inspector(self, name):
        """Clicks the inspector's button of that name, scrolled into the pane first (the
        overview's buttons lie below its visible part); its box, or None."""
        item = self.scroll_to(lambda: self.find(name, role="push button"))
        if item:
            self.click(item)
        return item

    def press(self, name, role="push button", limit=RESPONSE, prefix=False):
        """Clicks the showing control of that name once there is one; its box, or None."""
        item = wait_for(lambda: self.find(name, role=role, prefix=prefix), limit=limit)
        if item:
            self.click(item)
        return item

    def keys(self, *keys):
        self.x("xdotool", "key", "--delay", "60", *keys)

    def type(self, text):
        self.x("xdotool", "type", "--delay", "20", text)

    def shown(self):
        names = [(o["role"], o["name"]) for o in self.objects() if o["showing"] and o["name"]]
        with open(os.path.join(self.dir, "program.log"), errors="replace") as f:
            return f"{names}\n{f.read()[-3000:]}"


def replace_question(name):
    return f"“{name}” already exists. Do you want to replace it?"


def holds(path, text):
    try:
        with open(path, "rb") as f:
            return f.read() == text
    except OSError:
        return False


def info_hash(torrent):
    shown = subprocess.run(["transmission-show", torrent], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^\s*Hash(?: v1)?:\s*([0-9a-f]{40})\s*$", shown, re.M)


@unittest.skipUnless(PROGRAM and CLI and shutil.which("Xvfb") and shutil.which("openbox") and shutil.which("xdotool")
                     and shutil.which("mktorrent") and shutil.which("transmission-show"),
                     "the desktop tools are not installed")
class FilePanelsDesktopTests(unittest.TestCase):
    def setUp(self):
        d = self.desktop = Panels()
        self.home = os.path.join(d.dir, "home")
        self.saves = os.path.join(self.home, "Downloads")
        os.makedirs(self.saves)
        settings = d.settings()
        settings.update({"listenPort": free_port(), "defaultSaveDirectoryPath": self.saves})
        d.write_settings(settings)
        # A torrent whose data no peer has: it stays with its metadata, downloading nothing.
        content = os.path.join(d.dir, "content", NAME)
        os.makedirs(content)
        with open(os.path.join(content, "part.bin"), "wb") as f:
            f.write(os.urandom(50000))
        self.metainfo = os.path.join(d.dir, "sample.torrent")
        subprocess.run(["mktorrent", "-a", "http://127.0.0.1:9/announce", "-o", self.metainfo, content],
                       check=True, capture_output=True)

    def tearDown(self):
        self.desktop.close()

    def start(self, queued=True):
        d = self.desktop
        if queued:
            subprocess.run([CLI, "add", self.metainfo], env=d.env, check=True, capture_output=True)
        d.processes.append(subprocess.Popen([PROGRAM], env=d.env, cwd=self.home, stdout=subprocess.DEVNULL,
                                            stderr=d.files[1]))
        window = wait_for(d.window)
        self.assertIsNotNone(window, "the main window never showed")
        d.x("xdotool", "windowsize", "--sync", window, "1560", "960")
        self.window = d.window_id = window
        if queued:
            card = wait_for(lambda: d.find(NAME + ", ", prefix=True, role="list item"), limit=STARTUP)
            self.assertTrue(card, f"the torrent's card never showed: {d.shown()}")
            d.click(card)
            self.assertTrue(wait_for(lambda: d.find(NAME, role="panel"), limit=STARTUP), "no inspector")

    def save_panel(self, title=None, file_type="Torrent (*.torrent)"):
        """Waits for a save panel: its accept button reads "Save" and its filter offers the
        file's type first."""
        d = self.desktop
        self.assertTrue(wait_for(lambda: d.find("Save", role="push button"), limit=RESPONSE),
                        f"no save panel with a Save button: {d.shown()}")
        if title:
            self.assertTrue(d.find(title, role="dialog"), d.shown())
        self.assertFalse(d.find("Open", role="push button"), "the save panel's button reads Open")
        self.assertTrue(d.find(file_type), f"the filter does not offer {file_type}: {d.shown()}")

    def type_name(self, name, how):
        """Replaces the proposed name in the focused name field and saves by `how`."""
        d = self.desktop
        d.keys("ctrl+a")
        d.type(name)
        if how == "Return":
            d.keys("Return")
        else:
            self.assertTrue(d.press("Save"), d.shown())

    def test_export_writes_typed_names_where_the_user_said_and_reports_a_path_it_cannot_write(self):
        d = self.desktop
        os.makedirs(os.path.join(self.saves, "sub"))
        with open(os.path.join(self.saves, "blocker.txt"), "w") as f:
            f.write("a file, not a folder\n")
        self.start()
        expected_hash = info_hash(self.metainfo)
        cases = (
            ("typed-plain", "Return", "typed-plain.torrent"),
            ("Named Copy.torrent", "Save", "Named Copy.torrent"),
            ("sub/inner", "Return", os.path.join("sub", "inner.torrent")),
        )
        for typed, how, written in cases:
            with self.subTest(typed=typed, how=how):
                self.assertTrue(d.press_in_inspector(".torrent"), "no export button")
                self.save_panel(EXPORT_TITLE)
                self.type_name(typed, how)
                path = os.path.join(self.saves, written)
                self.assertTrue(wait_for(lambda: os.path.isfile(path), limit=RESPONSE),
                                f"{path} was not written: {os.listdir(self.saves)}\n{d.shown()}")
                self.assertEqual(info_hash(path), expected_hash)
                self.assertTrue(wait_for(lambda: not d.find(EXPORT_TITLE, role="dialog"), limit=RESPONSE))
        # A folder's name and Return go into the folder; the next name is saved there.
        self.assertTrue(d.press_in_inspector(".torrent"))
        self.save_panel(EXPORT_TITLE)
        self.type_name("sub", "Return")
        self.assertTrue(wait_for(lambda: d.find("sub", role="push button"), limit=RESPONSE),
                        f"the panel did not go into the folder: {d.shown()}")
        self.type_name("entered", "Return")
        entered = os.path.join(self.saves, "sub", "entered.torrent")
        self.assertTrue(wait_for(lambda: os.path.isfile(entered), limit=RESPONSE),
                        f"{entered} was not written: {os.listdir(os.path.join(self.saves, 'sub'))}\n{d.shown()}")
        self.assertTrue(wait_for(lambda: not d.find(EXPORT_TITLE, role="dialog"), limit=RESPONSE))
        # A folder that is a file: the error is told, nothing is written.
        self.assertTrue(d.press_in_inspector(".torrent"))
        self.save_panel(EXPORT_TITLE)
        # The one toast object still holds the last export's message; it is followed from
        # before the keys (a toast shows for less time than a reading of the tree may take).
        watch = d.watch("alert", "Exported entered.torrent", "--shown-as", "Not a directory", seconds=RESPONSE)
        self.assertTrue(watch, f"the toast could not be watched: {d.shown()}")
        self.type_name("blocker.txt/beyond", "Return")
        self.assertTrue(d.seen(watch), f"no error toast: {d.shown()}")
        self.assertFalse(os.path.exists(os.path.join(self.saves, "blocker.txt", "beyond.torrent")))

    def test_export_asks_before_replacing_the_file_a_name_will_be_written_as(self):
        d = self.desktop
        kept = os.path.join(self.saves, "Kept.torrent")
        own = b"the user's own file\n"
        with open(kept, "wb") as f:
            f.write(own)
        self.start()
        # Typed without its type: the panel sees no such file, but "Kept.torrent" is what
        # would be written.
        self.assertTrue(d.press_in_inspector(".torrent"), "no export button")
        self.save_panel(EXPORT_TITLE)
        self.type_name("Kept", "Return")
        self.assertTrue(wait_for(lambda: d.find(replace_question("Kept.torrent"), role="dialog"), limit=RESPONSE),
                        f"no question before replacing: {d.shown()}")
        self.assertTrue(holds(kept, own))
        # Cancel goes back to the panel, on that name; nothing is written.
        self.assertTrue(d.press("Cancel"), d.shown())
        self.save_panel(EXPORT_TITLE)
        self.assertTrue(holds(kept, own))
        self.assertFalse(d.find(replace_question("Kept.torrent"), role="dialog"))
        # Saved from the panel again: asked again, and Replace writes the export over it.
        self.assertTrue(d.press("Save"), d.shown())
        self.assertTrue(d.press("Replace", limit=RESPONSE), f"no question the second time: {d.shown()}")
        self.assertTrue(wait_for(lambda: not holds(kept, own), limit=RESPONSE), "the file was not replaced")
        self.assertTrue(wait_for(lambda: info_hash(kept) == info_hash(self.metainfo), limit=RESPONSE))
        self.assertTrue(wait_for(lambda: not d.find(EXPORT_TITLE, role="dialog"),
                                 limit=RESPONSE))

    def test_create_sheet_saves_a_typed_name_and_reports_a_path_it_cannot_write(self):
        d = self.desktop
        source = os.path.join(self.home, "Typed Source")
        os.makedirs(source)
        with open(os.path.join(source, "take.wav"), "wb") as f:
            f.write(os.urandom(30000))
        with open(os.path.join(self.home, "blocker.txt"), "w") as f:
            f.write("a file, not a folder\n")
        self.start(queued=False)
        self.assertTrue(d.press("Create"), "no Create button")
        self.assertTrue(d.press("Choose Folder…"), d.shown())
        entry = wait_for(lambda: d.find("Typed Source", role="label"), limit=RESPONSE)
        self.assertTrue(entry, d.shown())
        d.click(entry)
        self.assertTrue(d.press("Open"), d.shown())
        self.assertTrue(wait_for(lambda: d.find(source), limit=RESPONSE), d.shown())

        # A path under a file cannot be written: the sheet says so and stays.
        self.assertTrue(d.press("Create & Save .torrent…"))
        self.save_panel()
        self.type_name("blocker.txt/beyond", "Return")
        line = wait_for(lambda: next((o["name"] for o in d.objects() if o["showing"] and o["role"] == "label"
                                      and "Not a directory" in o["name"]), None), limit=2 * RESPONSE)
        self.assertTrue(line, f"no error line: {d.shown()}")
        self.assertTrue(d.find("Create & Save .torrent…", role="push button"), "the sheet closed")

        # A plain name: written beside the source with its type added, over the file of
        # that name there once the user says so.
        torrent = os.path.join(self.home, "My Set.torrent")
        own = b"the user's own file\n"
        with open(torrent, "wb") as f:
            f.write(own)
        self.assertTrue(d.press("Create & Save .torrent…"))
        self.save_panel()
        self.type_name("My Set", "Return")
        self.assertTrue(wait_for(lambda: d.find(replace_question("My Set.torrent"), role="dialog"), limit=RESPONSE),
                        f"no question before replacing: {d.shown()}")
        self.assertTrue(holds(torrent, own))
        self.assertTrue(d.press("Replace"), d.shown())
        self.assertTrue(wait_for(lambda: not holds(torrent, own), limit=2 * RESPONSE), os.listdir(self.home))
        self.assertEqual(len(info_hash(torrent)), 1)
        self.assertTrue(wait_for(lambda: not d.find("Create & Save .torrent…", role="push button"), limit=RESPONSE),
                        "the sheet stayed")

    def test_open_panel_takes_a_path_typed_from_root_or_home(self):
        d = self.desktop
        shelf = os.path.join(self.home, "Shelf")
        os.makedirs(shelf)
        shutil.copy(self.metainfo, os.path.join(shelf, "sample.torrent"))
        self.start(queued=False)
        for first, rest in (("/", os.path.join(shelf, "sample.torrent")[1:]), ("~", "Shelf/sample.torrent")):
            with self.subTest(first=first):
                d.key(self.window, "ctrl+o")
                self.assertTrue(wait_for(lambda: d.find("Select .torrent File", role="dialog"), limit=RESPONSE),
                                d.shown())
                d.type(first)
                d.type(rest)
                d.keys("Return")
                self.assertTrue(wait_for(lambda: d.find("Choose Save Folder", role="push button"), limit=RESPONSE),
                                f"the add sheet never opened: {d.shown()}")
                self.assertTrue(d.find(NAME, role="label"), d.shown())
                self.assertTrue(d.press("Cancel"), d.shown())
                self.assertTrue(wait_for(lambda: not d.find("Choose Save Folder", role="push button"), limit=RESPONSE),
                                "the add sheet stayed")

    def test_folder_panels_take_the_empty_folder_they_show(self):
        d = self.desktop
        target = os.path.join(self.saves, "Empty Target")
        os.makedirs(target)
        self.start()
        # Move Folder: the panel opens in the torrent's folder; the user goes into the empty
        # target (a double click) and accepts the folder shown.
        self.assertTrue(d.press_in_inspector("Move Folder…"), d.shown())
        entry = wait_for(lambda: d.find("Empty Target", role="label"), limit=RESPONSE)
        self.assertTrue(entry, f"the folder panel never listed the target: {d.shown()}")
        d.click(entry, repeat=2)
        self.assertTrue(wait_for(lambda: not d.find("Empty Target", role="label"), limit=RESPONSE), "never went in")
        self.accept(lambda: any(os.path.realpath(r.get("saveDirectoryPath", "")) == os.path.realpath(target)
                                for r in queue_records(d.state)), lambda: f"the storage did not move: {queue_records(d.state)}")

        # The default download folder: a path typed from "/" goes into a new empty folder,
        # which the panel takes as shown.
        chosen = os.path.join(self.home, "Fresh Downloads")
        os.makedirs(chosen)
        d.show_page(SETTINGS_ROW, lambda: d.find("Bind to Interface (Kill-Switch):", role="combo box"))
        choose = d.control("Choose…", "push button", limit=RESPONSE)
        self.assertTrue(choose, d.shown())
        d.click(choose)
        self.assertTrue(wait_for(lambda: d.find("Open", role="push button"), limit=RESPONSE), d.shown())
        d.type("/")
        d.type(chosen[1:])
        d.keys("Return")
        self.assertTrue(wait_for(lambda: d.find("Fresh Downloads", role="push button"), limit=RESPONSE),
                        f"the panel never showed the folder: {d.shown()}")
        self.accept(lambda: os.path.realpath(d.settings().get("defaultSaveDirectoryPath", "")) == os.path.realpath(chosen),
                    lambda: str(d.settings()))

    def accept(self, done, why):
        """Presses the folder panel's Open until `done` holds: the first press after the
        location field may only take the keys away from it."""
        d = self.desktop
        for _ in range(3):
            if not d.press("Open", limit=RESPONSE // 3):
                break
            if wait_for(lambda: done() or not d.find("Open", role="push button"), limit=RESPONSE // 3):
                break
        self.assertTrue(wait_for(done, limit=RESPONSE), why())


if __name__ == "__main__":
    unittest.main(verbosity=2)
