#!/usr/bin/env python3
"""The AI settings card in a host window of the tests, used as a person uses it: on Xvfb
with openbox and a private session bus, controls found over AT-SPI, clicked and typed
into with xdotool, fills read from the screen's pixels, and the own key kept in
gnome-keyring on that bus, checked with secret-tool."""
import json
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.environ.get("ZARN_SOURCE_DIR", os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "ZarnTorrentDesktop"))
from desktop_program_test import wait_for  # noqa: E402
from workspace_desktop_test import Workspace  # noqa: E402

HOST = os.environ.get("ZARN_AI_CARD_HOST", "")
SYSTEM_PYTHON = "/usr/bin/python3"  # the one that sees python3-pyatspi
KEY_SERVICE = "com.halvorn.ai-card-host"
KEY = "sk-host-key 7Q"

OLLAMA, OPENAI, CREDITS = 0, 1, 2
OWN_KEY_SECTION = "Use my own API key / provider (Optional)"
ADVANCED = "Advanced settings (Catalog sync & manual endpoint)"
ADVANCED_TR = "Gelişmiş ayarlar (Katalog güncelleme ve özel uç nokta)"
PORTAL = "Manage in Portal ↗"  # only the wallet popover offers it while signed out
SIGN_IN = "Sign In via Browser ↗"


class CardHost(Workspace):
    """The desktop with the accessibility bus, a keyring and the host window."""
    APPLICATION = "ZarnAICardHost"

    def __init__(self):
        super().__init__()
        self.env["QT_QUICK_CONTROLS_STYLE"] = "Basic"
        self.env["ASAN_OPTIONS"] = "detect_leaks=0:strict_string_checks=0"
        self.state_file = os.path.join(self.dir, "host-state.json")
        self.env["ZARN_HOST_STATE"] = self.state_file
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        keyring = self.spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                             stdin=subprocess.PIPE)
        keyring.stdin.write(b"keyring-password")
        keyring.stdin.close()
        self.host = None
        self.log = os.path.join(self.dir, "host.log")

    def keyring_ready(self):
        reply = self.x("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets")
        return "boolean true" in reply.stdout

    def start(self):
        out = open(self.log, "a")
        self.files.append(out)
        self.host = self.spawn([HOST], stdin=subprocess.PIPE, stdout=out, stderr=out)
        return wait_for(lambda: self.host_state() and self.find("Auto, ", role="push button", prefix=True), limit=240)

    def command(self, line):
        self.host.stdin.write((line + "\n").encode())
        self.host.stdin.flush()

    def host_state(self):
        try:
            with open(self.state_file) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def type(self, text):
        self.x("xdotool", "type", "--delay", "40", text)

    def screen_pixel(self, x, y):
        out = self.x("import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-").stdout
        values = out.splitlines()[-1].split("(")[1].split(")")[0].split(",")
        return tuple(int(float(v)) for v in values[:3])

    def fill(self, item):
        """The colour 8 px inside the item's left edge, half way down: its fill, below the border."""
        x, y, w, h = item["box"]
        return self.screen_pixel(x + 8, y + h // 2)

    def close(self):
        if self.host and self.host.poll() is None:
            try:
                self.command("quit")
                self.host.wait(60)
            except (OSError, subprocess.TimeoutExpired):
                pass
        if self.host:
            self.host.stdin.close()
        super().close()


def brightness(colour):
    return sum(colour)


@unittest.skipUnless(HOST and shutil.which("Xvfb") and shutil.which("openbox") and shutil.which("xdotool")
                     and shutil.which("gnome-keyring-daemon") and shutil.which("secret-tool")
                     and shutil.which("import") and os.path.exists(SYSTEM_PYTHON), "the desktop tools are not installed")
class AICardDesktopTests(unittest.TestCase):
    def open(self):
        self.desktop = CardHost()
        self.addCleanup(self.desktop.close)
        self.assertTrue(wait_for(self.desktop.keyring_ready, limit=60), "the keyring never took its bus name")
        self.assertTrue(self.desktop.start(), "the host window never showed its card")
        return self.desktop

    def expand(self, title):
        d = self.desktop
        header = wait_for(lambda: d.find(title, role="push button"), limit=60)
        self.assertTrue(header, title)
        d.click(header)

    def wait_state(self, predicate, limit=60):
        return wait_for(lambda: (lambda s: s if s and predicate(s) else None)(self.desktop.host_state()), limit=limit)

    def test_tile_clicks_write_the_config_and_the_own_key_goes_only_to_the_keyring(self):
        d = self.open()
        self.assertEqual(d.host_state()["provider"], CREDITS)
        self.expand(OWN_KEY_SECTION)

        ollama = wait_for(lambda: d.find("Local Ollama", role="push button"), limit=60)
        self.assertTrue(ollama, "the provider tiles never showed")
        d.click(ollama)
        state = self.wait_state(lambda s: s["provider"] == OLLAMA)
        self.assertTrue(state, d.host_state())
        self.assertEqual(state["endpointURL"], "http://127.0.0.1:11434/api/chat")

        own = d.find("Own API Key", role="push button")
        d.click(own)
        state = self.wait_state(lambda s: s["provider"] == OPENAI)
        self.assertTrue(state, d.host_state())
        self.assertEqual(state["model"], "gpt-4o-mini")
        # The selected tile is filled lighter than the others.
        own = wait_for(lambda: d.find("Own API Key", role="push button"), limit=30)
        ollama = d.find("Local Ollama", role="push button")
        self.assertTrue(wait_for(lambda: brightness(d.fill(own)) > brightness(d.fill(ollama)) + 6, limit=30),
                        f"{d.fill(own)} vs {d.fill(ollama)}")

        # The key, typed with spaces around it, is saved trimmed into the keyring.
        # Read as a password field named by its label.
        field = wait_for(lambda: d.find("API Key (system keyring)", role="password text"), limit=60)
        self.assertTrue(field, "no key field named by its label")
        # With no key typed, Save reads as unavailable to assistive technology too.
        save = wait_for(lambda: d.find("Save Key", role="push button"), limit=60)
        self.assertTrue(save, "no Save button")
        self.assertFalse(save["sensitive"], "Save reads as available with no key typed")
        d.click(field)
        d.type("  " + KEY + " ")
        save = wait_for(lambda: (lambda b: b if b and b["sensitive"] else None)(d.find("Save Key", role="push button")),
                        limit=60)
        self.assertTrue(save, "Save never became available")
        d.click(save)
        state = self.wait_state(lambda s: s["keySaves"] == 1)
        self.assertTrue(state, d.host_state())
        self.assertEqual(state["keyError"], "")
        self.assertTrue(state["hasSavedKey"])
        stored = d.x("secret-tool", "lookup", "service", KEY_SERVICE, "account", "openAI")
        self.assertEqual(stored.returncode, 0, stored.stderr)
        self.assertEqual(stored.stdout, KEY)
        self.assertTrue(wait_for(lambda: d.find("API key saved.", role="label"), limit=60))
        # Nowhere in the home, the runtime folder or the host's files in the clear.
        for folder, _, files in os.walk(d.dir):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                with open(path, "rb") as f:
                    self.assertNotIn(KEY.encode(), f.read(), path)

        clear = wait_for(lambda: d.find("Clear", role="push button"), limit=60)
        self.assertTrue(clear, "no Clear beside the saved key")
        d.click(clear)
        state = self.wait_state(lambda s: s["keyClears"] == 1 and not s["hasSavedKey"])
        self.assertTrue(state, d.host_state())
        self.assertEqual(state["keyError"], "")
        self.assertNotEqual(d.x("secret-tool", "lookup", "service", KEY_SERVICE, "account", "openAI").returncode, 0)
        self.assertTrue(wait_for(lambda: d.find("API key removed.", role="label"), limit=60))

        credits = d.find("Halvorn Credits", role="push button")
        d.click(credits)
        state = self.wait_state(lambda s: s["provider"] == CREDITS)
        self.assertTrue(state, d.host_state())
        self.assertEqual(state["model"], "halvorn-auto")
        self.assertEqual(state["qmlWarnings"], 0)

    def test_search_keeps_the_agent_row(self):
        d = self.open()
        header = wait_for(lambda: d.find("Browse & search all models (", role="push button", prefix=True), limit=60)
        self.assertTrue(header)
        d.click(header)
        search = wait_for(lambda: d.find("Search models (ChatGPT, Claude, Gemini, free…)", role="text"), limit=60)
        self.assertTrue(search, "no search field")
        self.assertTrue(wait_for(lambda: d.find("Halvorn Auto (Smart Cost Router)", role="push button"), limit=60))
        d.click(search)
        d.type(" CODING ")
        self.assertTrue(wait_for(lambda: not d.find("Halvorn Auto (Smart Cost Router)", role="push button"), limit=60),
                        "the search kept a row it should hide")
        self.assertTrue(d.find("Halvorn Agent Pro", role="push button"), "the agent row went")
        # The whole list still counts in the title.
        self.assertTrue(d.find(header["name"], role="push button"))
        # Clicking a row selects its model.
        d.click(d.find("Halvorn Agent Pro", role="push button"))
        state = self.wait_state(lambda s: s["model"] == "halvorn-agent-pro")
        self.assertTrue(state, d.host_state())
        self.assertEqual(state["provider"], CREDITS)

    def test_update_spins_then_counts_and_the_endpoint_field_writes_only_the_endpoint(self):
        d = self.open()
        self.expand(ADVANCED)
        summary = wait_for(lambda: d.find("2026.12-host · ", role="label", prefix=True), limit=120)
        self.assertTrue(summary, "no catalogue summary line")
        # The update the card started as it appeared, to its end.
        self.assertTrue(self.wait_state(lambda s: s["syncStarts"] >= 1 and not s["syncing"], limit=120), d.host_state())
        starts = d.host_state()["syncStarts"]
        update = d.find("Update Model List", role="push button")
        self.assertTrue(update, "no Update button")
        d.command("catalog 2026.12-updated")
        d.click(update)
        # The spinner and the disabled button follow the catalogue's sync, which the host records.
        self.assertTrue(self.wait_state(lambda s: s["syncStarts"] > starts, limit=60), "the update did not start")
        line = wait_for(lambda: d.find("2026.12-updated · ", role="label", prefix=True), limit=120)
        self.assertTrue(line, "the summary never showed the new catalogue")
        self.assertRegex(line["name"], r"^2026\.12-updated · \d+ models · 5 local installed$")
        self.assertTrue(self.wait_state(lambda s: not s["syncing"], limit=120))

        before = d.host_state()
        endpoint = d.find("Endpoint", role="text")
        self.assertTrue(endpoint)
        d.click(endpoint)
        d.x("xdotool", "key", "ctrl+a")
        d.type(" http://x ")
        state = self.wait_state(lambda s: s["endpointURL"] == " http://x ")
        self.assertTrue(state, d.host_state())
        self.assertEqual((state["provider"], state["model"]), (before["provider"], before["model"]))

        # A language change re-renders the texts.
        d.command("language tr")
        self.assertTrue(wait_for(lambda: d.find(ADVANCED_TR, role="push button"), limit=60))
        line = wait_for(lambda: d.find("2026.12-updated · ", role="label", prefix=True), limit=60)
        self.assertTrue(line)
        self.assertRegex(line["name"], r"^2026\.12-updated · \d+ model · 5 yerel yüklü$")
        self.assertTrue(d.find("Model Listesini Güncelle", role="push button"))
        self.assertFalse(d.find(ADVANCED, role="push button"))
        self.assertEqual(d.host_state()["qmlWarnings"], 0)

    def test_the_pill_opens_and_closes_the_wallet_popover(self):
        d = self.open()
        pill = wait_for(lambda: d.find("Connect your ", role="push button", prefix=True), limit=60)
        self.assertTrue(pill, "no credits pill")
        self.assertTrue(pill["name"].endswith(" shared credits wallet"), pill["name"])
        self.assertFalse(d.find(PORTAL, role="push button"))
        for close in ("Escape", "pill"):
            d.click(pill)
            self.assertTrue(wait_for(lambda: d.find(PORTAL, role="push button"), limit=60), "the popover never opened")
            if close == "Escape":
                d.x("xdotool", "key", "Escape")
            else:
                d.click(pill)
            self.assertTrue(wait_for(lambda: not d.find(PORTAL, role="push button"), limit=60),
                            f"the popover stayed open after {close}")
        d.command("language tr")
        self.assertTrue(wait_for(lambda: any(o["name"].endswith(" ortak kredi cüzdanınızı bağlayın") and o["showing"]
                                             for o in d.objects()), limit=60), "the pill kept its English name")
        self.assertEqual(d.host_state()["qmlWarnings"], 0)

    @unittest.skipUnless(shutil.which("chromium"), "chromium is not installed")
    def test_browser_sign_in_through_chromium_then_typed_caps_reach_the_gateway(self):
        d = self.open()
        sign_in = wait_for(lambda: d.find(SIGN_IN, role="push button"), limit=60)
        self.assertTrue(sign_in, "no browser sign-in button")
        d.click(sign_in)
        # The connect page opens in chromium, which the portal sends back to the card's
        # loopback callback; the page it ends on says so.
        state = self.wait_state(lambda s: s["browserPage"], limit=240)
        self.assertTrue(state, d.host_state())
        self.assertIn("/baglan", state["openedUrls"][0])
        self.assertIn("✓ Halvorn Account Connected", state["browserPage"])
        # 2,500,000 micros at 10,000 micros a credit.
        self.assertTrue(wait_for(lambda: d.find("250 cr", role="label"), limit=120), "the card never signed in")
        self.assertTrue(wait_for(lambda: d.find("≈ $2.50", role="label"), limit=60))
        self.assertFalse(d.find(SIGN_IN, role="push button"))

        # Caps typed as a Turkish or French user writes them reach the gateway as numbers.
        toggle = wait_for(lambda: d.find("Spending limits & low-balance alerts", role="push button"), limit=60)
        self.assertTrue(toggle, "no spending-limits toggle")
        d.click(toggle)
        header = wait_for(lambda: d.find("App Spending Caps", role="push button"), limit=60)
        self.assertTrue(header, "no caps editor")
        d.click(header)
        daily = wait_for(lambda: d.find("Daily Cap (cr)", role="text"), limit=60)
        self.assertTrue(daily, "no daily cap field")
        d.click(daily)
        d.type("1 000,5")
        save = wait_for(lambda: d.find("Save Caps", role="push button"), limit=60)
        self.assertTrue(save)
        d.click(save)
        self.assertTrue(wait_for(lambda: d.find("App limits updated.", role="label"), limit=120), "the caps were not saved")
        d.command("state")  # any line makes the host write what the gateway got
        state = self.wait_state(lambda s: s["budgetBodies"], limit=60)
        self.assertTrue(state, d.host_state())
        sent = json.loads(state["budgetBodies"][-1])
        self.assertEqual(sent["daily_limit_credits"], 1000.5)
        self.assertIsNone(sent.get("monthly_limit_credits"))
        self.assertEqual(d.host_state()["qmlWarnings"], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
