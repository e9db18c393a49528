#!/usr/bin/env python3
"""The interface language as a user meets it, on the real engine under Xvfb and a private
session bus, read through AT-SPI and on screen: Arabic chosen from the toolbar's language
pill mirrors the open main window, a sheet and the settings page at once; German shows the
port in its own grouping; English restores both. Screenshots of each land in
$ZARN_LANGUAGE_SHOTS when it is set."""
import os
import shutil
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_program_test import CLI, PROGRAM, wait_for  # noqa: E402
from settings_desktop_test import PORT_LABEL, SETTINGS_ROW, SettingsDesktop  # noqa: E402
from workspace_desktop_test import HERE, SYSTEM_PYTHON, free_port  # noqa: E402

ARABIC = "العربية (Arabic)"
GERMAN = "Deutsch (German)"
ENGLISH = "English"
# The texts stay English in Arabic and German (no language pack is installed), so every
# control is found by the same name in the three languages.
SIDEBAR_ROW = "All Torrents"
FIRST_ACTION = "Full Speed"  # the toolbar's first action button in reading order
LAST_ACTION = "Add Torrent"
MAP_PORT = "Map Port Now"  # the trailing button of the port's row
SHOTS = os.environ.get("ZARN_LANGUAGE_SHOTS")


def centre_x(item):
    x, _, w, _ = item["box"]
    return x + w // 2


class LanguageDesktop(SettingsDesktop):
    def choose_language(self, name):
        """Opens the toolbar's language pill and clicks the language's entry, scrolling the
        menu until the entry shows."""
        def chosen():
            entry = self.find(name, role="menu item")
            if entry:
                self.click(entry)
                return True
            shown = next((o for o in self.objects() if o["role"] == "menu item" and o["showing"] and o["box"]), None)
            if shown:  # the menu is open, the entry below its visible part
                self.x("xdotool", "mousemove", "--sync", str(centre_x(shown)), str(shown["box"][1] + 4))
                self.x("xdotool", "click", "--repeat", "3", "--delay", "40", "5")
            else:
                pill = self.find("Language", role="push button")
                if pill:
                    self.click(pill)
            return False
        if not wait_for(chosen, limit=120, step=1):
            raise AssertionError(f"no {name} in the language menu: {self.shown()}")
        # The menu closes; the pill shows the new language's short code.
        wait_for(lambda: not self.find(name, role="menu item"), limit=60)

    def window_box(self):
        return self.geometry(self.window_id)

    def on_right(self, item):
        """Whether the item's centre lies in the window's right half."""
        x, _, w, _ = self.window_box()
        return centre_x(item) > x + w // 2

    def toolbar_order(self):
        """Whether the toolbar's first action is drawn right of its last one (mirrored),
        left of it, or None while either is missing."""
        first, last = self.find(FIRST_ACTION, role="push button"), self.find(LAST_ACTION, role="push button")
        if not first or not last:
            return None
        return "mirrored" if centre_x(first) > centre_x(last) else "plain"

    def sidebar_side(self):
        row = self.find(SIDEBAR_ROW, role="push button", prefix=True)
        return None if not row else ("right" if self.on_right(row) else "left")

    def port_text(self):
        out = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "atspi_text.py"), self.APPLICATION, "text",
                              PORT_LABEL], env=self.env, capture_output=True, text=True, timeout=120)
        return out.stdout if out.returncode == 0 else None

    def port_row(self):
        """Whether the port's field, which leads its row, is drawn right of the row's trailing
        "Map Port Now" button (mirrored) or left of it. The network card lies below the
        window's lower edge until the field has keyboard focus, which scrolls it into view."""
        field, button = self.find(PORT_LABEL, role="text"), self.find(MAP_PORT, role="push button")
        if not field or not button:
            self.focus(PORT_LABEL, "text")
            return None
        return "mirrored" if centre_x(field) > centre_x(button) else "plain"

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.x("import", "-window", self.window_id, os.path.join(SHOTS, name + ".png"))


@unittest.skipUnless(PROGRAM and CLI and shutil.which("Xvfb") and shutil.which("openbox")
                     and shutil.which("xdotool") and os.path.exists(SYSTEM_PYTHON),
                     "the desktop tools are not installed")
class LanguageDesktopTests(unittest.TestCase):
    def setUp(self):
        self.desktop = LanguageDesktop()
        d = self.desktop
        self.port = free_port()
        settings = d.settings()
        settings.update({"listenPort": self.port})
        d.write_settings(settings)

    def tearDown(self):
        self.desktop.close()

    def layout(self, expected):
        """Waits until the main window's toolbar and sidebar are laid out as `expected`
        ("plain" or "mirrored")."""
        d = self.desktop
        side = "right" if expected == "mirrored" else "left"
        self.assertTrue(wait_for(lambda: d.toolbar_order() == expected and d.sidebar_side() == side, limit=120),
                        f"toolbar {d.toolbar_order()}, sidebar {d.sidebar_side()}, expected {expected}: {d.shown()}")

    def sheet_order(self):
        """The create sheet's buttons: "mirrored" when Create is drawn left of Cancel."""
        d = self.desktop
        cancel, create = d.find("Cancel", role="push button"), d.find("Create & Save .torrent…", role="push button")
        if not cancel or not create:
            return None
        return "mirrored" if centre_x(create) < centre_x(cancel) else "plain"

    def check_sheet(self, expected, shot):
        d = self.desktop
        def opened():
            if self.sheet_order():
                return True
            button = d.find("Create", role="push button")
            if button:
                d.click(button)
            return False
        self.assertTrue(wait_for(opened, limit=120, step=2), f"the create sheet never showed: {d.shown()}")
        self.assertEqual(self.sheet_order(), expected)
        cancel = d.find("Cancel", role="push button")
        d.shot(shot)
        d.click(cancel)
        self.assertTrue(wait_for(lambda: self.sheet_order() is None, limit=60), "the sheet stayed")

    def test_arabic_mirrors_every_open_view_german_formats_the_port_and_english_restores_both(self):
        d = self.desktop
        d.open_settings()
        grouped = f"{self.port:,}"
        self.layout("plain")
        self.assertTrue(wait_for(lambda: d.port_row() == "plain", limit=60), d.shown())
        self.assertEqual(wait_for(lambda: d.port_text() == grouped and grouped, limit=60), grouped, d.port_text())
        d.shot("settings-en")

        # Arabic, chosen while the settings page shows: the window mirrors without a restart.
        d.choose_language(ARABIC)
        self.layout("mirrored")
        self.assertTrue(wait_for(lambda: d.port_row() == "mirrored", limit=60), d.shown())
        # Arabic's own digits and grouping.
        arabic = grouped.translate(str.maketrans("0123456789,", "٠١٢٣٤٥٦٧٨٩٬"))
        self.assertTrue(wait_for(lambda: d.port_text() == arabic, limit=60), d.port_text())
        d.shot("settings-ar")
        # A sheet opened now mirrors too.
        self.check_sheet("mirrored", "create-sheet-ar")
        # The queue page with its inspector, then back to the settings.
        d.show_page(SIDEBAR_ROW, lambda: not d.find(PORT_LABEL, role="text"), prefix=True)
        d.shot("main-ar")
        d.show_page(SETTINGS_ROW, lambda: d.find(PORT_LABEL, role="text"))

        # German: left to right again, the port in German grouping.
        d.choose_language(GERMAN)
        self.layout("plain")
        self.assertTrue(wait_for(lambda: d.port_row() == "plain", limit=60), d.shown())
        german = grouped.replace(",", ".")
        self.assertTrue(wait_for(lambda: d.port_text() == german, limit=60), d.port_text())
        self.check_sheet("plain", "create-sheet-de")

        # English restores the English form.
        d.choose_language(ENGLISH)
        self.layout("plain")
        self.assertTrue(wait_for(lambda: d.port_text() == grouped, limit=60), d.port_text())
        self.assertTrue(wait_for(lambda: d.port_row() == "plain", limit=60), d.shown())


if __name__ == "__main__":
    unittest.main(verbosity=2)
