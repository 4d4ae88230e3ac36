"""The chooser and the settings page in the real app: their functions, the way to a workspace
and back, the settings switches and the file they write; screenshots of both pages."""
import json
import os
import time
import unittest

from harness import PINDREL, VERSION, wait_for
from webdriver import DrivenApp, WebDriverError

SCREENSHOTS = os.environ.get("PINDREL_SCREENSHOTS", "")
AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "npm",
                   "node_modules", "axe-core", "axe.min.js")
AUDIT = """
const done = arguments[arguments.length - 1];
eval(arguments[0]);
axe.run(document, {resultTypes: ["violations"]}).then(
  (r) => done(r.violations.map((v) => v.id + ": " + v.nodes.map((n) => n.target).join(" "))),
  (e) => done(["axe failed: " + e]));
"""
CHOOSER = "pindrel://localhost/index.html"

FUNCTIONS = """
return arguments[0].map(([name, input]) => {
  try { return window[name](input); } catch (e) { return "threw " + e; }
});
"""


class Pages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pages = {"/app": "<!doctype html><title>Workspace</title><p>workspace"}
        cls.app = DrivenApp(cls.pages, PINDREL)
        cls.session = cls.app.session
        cls.port = cls.app.server.port
        cls.settings_file = os.path.join(cls.app.home, "config", "com.pindrel.desktop",
                                         "settings.json")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def wait_for(self, predicate, what, timeout=15):
        return wait_for(predicate, what, timeout)

    def shoot(self, name):
        if not SCREENSHOTS:
            return
        os.makedirs(SCREENSHOTS, exist_ok=True)
        with open(os.path.join(SCREENSHOTS, name + ".png"), "wb") as f:
            f.write(self.app.session.screenshot())

    def resize(self, title, width, height):
        """Sets a window's size from outside, as a user dragging its border would."""
        window = self.app.xvfb.wait_for_window(title)
        window.configure(width=width, height=height)
        self.app.xvfb.x.sync()
        time.sleep(0.5)

    def test_1_chooser_functions_in_the_engine(self):
        s = self.session
        self.assertEqual(s.url(), CHOOSER)
        cases = [
            ("normalise", "HTTPS://Acme.Example.com/app/x", "acme.example.com"),
            ("normalise", "  localhost:3000 ", "localhost:3000"),
            ("normalise", "localhost", "localhost"),
            ("normalise", "127.0.0.1:8080", "127.0.0.1:8080"),
            ("normalise", "team.localhost", "team.localhost"),
            ("normalise", "acme", None),
            ("normalise", "acme.example.com:1", None),
            ("normalise", "acme.example.com:123456", None),
            ("normalise", "user@acme.example.com", None),
            ("normalise", "ac_me.example.com", None),
            ("normalise", "bücher.example.com", None),
            ("normalise", "-acme.example.com", None),
            ("normalise", None, None),
            ("normalise", "", None),
            ("isLocalDev", "localhost:3000", True),
            ("isLocalDev", "127.0.0.1:8080", True),
            ("isLocalDev", "team.localhost", True),
            ("isLocalDev", "localtest.me", True),
            ("isLocalDev", "acme.localtest.me:5173", True),
            ("isLocalDev", "localtest.me.evil.com", False),
            ("isLocalDev", "evillocalhost", False),
            ("isLocalDev", "acme.example.com", False),
            ("stripScheme", "  HTTPS://acme.example.com/x", "acme.example.com/x"),
            ("stripScheme", "http://a.b", "a.b"),
            ("stripScheme", "ftp://a.b", "ftp://a.b"),
            ("stripScheme", "xhttps://a.b", "xhttps://a.b"),
        ]
        results = s.execute(FUNCTIONS, [[name, value] for name, value, _ in cases])
        for (name, value, expected), result in zip(cases, results):
            self.assertEqual(result, expected, f"{name}({value!r})")

    def test_2_first_start_typing_and_opening(self):
        s = self.session
        # The empty card, the field focused, no spinner.
        self.assertEqual(s.execute("return [document.body.className,"
                                   " document.getElementById('host').value,"
                                   " document.activeElement.id,"
                                   " getComputedStyle(document.querySelector('.opening')).display]"),
                         ["", "", "host", "none"])
        self.shoot("chooser-1280x820")
        field = s.find("#host")
        s.send_keys(field, "HTTPS://Acme.Example.com/app/x")
        self.assertEqual(s.execute("return document.getElementById('host').value"),
                         "Acme.Example.com/app/x", "the scheme goes while typing")
        s.execute("document.getElementById('host').blur(); return true;")
        self.assertEqual(s.execute("return document.getElementById('host').value"),
                         "Acme.Example.com", "the path goes on leaving the field")
        # Nothing valid: the message, nothing stored.
        s.execute("document.getElementById('host').value = 'acme'; return true;")
        s.click(s.find("button[type=submit]"))
        self.assertEqual(s.execute("return document.getElementById('error').textContent"),
                         "Enter an address like acme.pindrel.app")
        self.assertIsNone(s.execute("return localStorage.getItem('pindrel-workspace-host')"))

        # A pasted address loses its scheme and path; the error line stays until the next input.
        pasted = s.execute("""
            const input = document.getElementById('host');
            input.value = '';
            input.focus();
            const data = new DataTransfer();
            data.setData('text/plain', '  https://acme.example.com/app/inbox ');
            input.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data,
                                                             bubbles: true, cancelable: true}));
            return [input.value, input.selectionStart,
                    document.getElementById('error').textContent];""")
        self.assertEqual(pasted, ["acme.example.com", len("acme.example.com"),
                                  "Enter an address like acme.pindrel.app"])

        # A local development server on loopback: stored, granted, opened.
        s.execute("document.getElementById('host').value = ''; return true;")
        s.send_keys(s.find("#host"), f"localhost:{self.port}/anything")
        s.click(s.find("button[type=submit]"))
        target = f"http://localhost:{self.port}/app?source=desktop"
        self.wait_for(lambda: s.url_when_settled() == target, "opening the workspace")
        self.assertEqual(s.execute("return history.length"), 1, "the chooser was replaced")
        self.assertEqual(s.invoke("desktop_notify", {"kind": "app", "title": "t", "body": "b"}),
                         {"ok": None}, "the workspace was granted")

    def test_3_next_start_opens_at_once_and_change_workspace_comes_back(self):
        s = self.app
        s.restart()
        session = s.session
        target = f"http://localhost:{self.port}/app?source=desktop"
        self.wait_for(lambda: session.url_when_settled() == target, "opening the remembered one")
        s.to_chooser()
        session = s.session
        self.assertEqual(session.url_when_settled(), CHOOSER + "?reset=1")
        self.assertEqual(session.execute("return [document.body.className,"
                                         " document.getElementById('host').value]"),
                         ["", f"localhost:{self.port}"], "the card, prefilled")
        self.assertTrue(self.app.xvfb.windows_named("Pindrel"), "the main window is shown")
        self.resize("Pindrel", 900, 600)
        session.switch_to_window(s.main_handle)
        self.shoot("chooser-900x600")

    def test_4_settings_page(self):
        s = self.session = self.app.session
        main = self.app.main_handle
        others = [h for h in s.window_handles() if h != main]
        settings = others[0] if others else s.new_window()
        s.switch_to_window(settings)
        self.assertEqual(s.title(), "Pindrel settings")
        self.wait_for(lambda: s.execute("return document.getElementById('version').textContent")
                      == f"Version {VERSION}", "the view")
        state = s.execute("return Array.from(document.querySelectorAll('input[data-key]'))"
                          ".map((b) => [b.dataset.key, b.checked])")
        self.assertEqual(state, [["start_at_login", False], ["start_minimized", True],
                                 ["close_to_tray", True], ["notifications", True],
                                 ["notify_messages", True], ["notify_calls", True],
                                 ["notify_app", True], ["notify_updates", True]])
        self.assertEqual(s.execute("return document.getElementById('workspace').textContent"),
                         f"localhost:{self.port}")
        # Words of this system, not of Windows.
        text = s.execute("return document.querySelector('main').innerText")
        for words in ("Start Pindrel when you log in", "When it starts at login, it waits in the tray.",
                      "Desktop notifications while Pindrel is hidden or in the background."):
            self.assertIn(words, text)
        self.assertNotIn("Windows", text)
        self.shoot("settings-460x680")

        # A switch rewrites settings.json, all seven keys in order.
        s.click(s.find("input[data-key=close_to_tray]"))
        self.wait_for(lambda: os.path.exists(self.settings_file), "settings.json")
        with open(self.settings_file) as f:
            written = f.read()
        expected = dict(start_minimized=True, close_to_tray=False, notifications=True,
                        notify_messages=True, notify_calls=True, notify_app=True,
                        notify_updates=True)
        self.assertEqual(written, json.dumps(expected, indent=2))

        # A settings.json its owner made read-only keeps its bytes and its mode (also for root);
        # the change holds for this run.
        os.chmod(self.settings_file, 0o444)
        s.click(s.find("input[data-key=close_to_tray]"))
        self.wait_for(lambda: s.invoke("get_settings")["ok"]["close_to_tray"] is True,
                      "the change taken for this run")
        time.sleep(0.5)
        with open(self.settings_file) as f:
            self.assertEqual(f.read(), written)
        self.assertEqual(os.stat(self.settings_file).st_mode & 0o777, 0o444)
        os.chmod(self.settings_file, 0o644)
        s.click(s.find("input[data-key=close_to_tray]"))
        self.wait_for(lambda: s.invoke("get_settings")["ok"]["close_to_tray"] is False,
                      "the switch back")

        # Notifications off greys the four sub-rows and keeps their values.
        s.click(s.find("input[data-key=notifications]"))
        self.wait_for(lambda: s.execute(
            "return Array.from(document.querySelectorAll('#notifications .sub'))"
            ".every((r) => r.classList.contains('off') && getComputedStyle(r).opacity === '0.45')"),
            "the sub-rows greyed")
        self.assertTrue(s.execute("return document.querySelector('input[data-key=notify_app]')"
                                  ".checked"))
        s.click(s.find("input[data-key=notifications]"))
        self.wait_for(lambda: s.execute(
            "return !document.querySelector('#notifications .sub.off')"), "the sub-rows back")

        # An unknown setting flips back and says why.
        s.execute("document.querySelector('input[data-key=notify_calls]').dataset.key = 'bogus';"
                  " return true;")
        s.click(s.find("input[data-key=bogus]"))
        self.wait_for(lambda: s.execute("return document.getElementById('error').textContent")
                      == "unknown setting", "the error")
        self.assertTrue(s.execute("return document.querySelector('input[data-key=bogus]')"
                                  ".checked"), "flipped back")
        # Start at login that cannot be written flips back and says why, in the system's words.
        with open(os.path.join(self.app.home, "config", "autostart"), "w") as f:
            f.write("a file where the folder should be")
        s.click(s.find("input[data-key=start_at_login]"))
        self.wait_for(lambda: "Not a directory" in s.execute(
            "return document.getElementById('error').textContent"), "the start-at-login error")
        self.assertFalse(s.execute("return document.querySelector('input[data-key=start_at_login]')"
                                   ".checked"), "flipped back")
        self.resize("Pindrel settings", 420, 480)
        self.shoot("settings-420x480")

        # Its Close button closes it; the app runs on.
        self.assertEqual(len(self.app.xvfb.windows_named("Pindrel settings")), 1)
        try:
            s.click(s.find("#close"))
        except WebDriverError:
            pass  # the window went while the driver still waited on it
        self.assertTrue(self.app.xvfb.wait_until_no_window("Pindrel settings"))
        self.assertTrue(self.app.driver.app_pids(), "the app runs on")
        s.switch_to_window(main)


    def test_5_accessibility_and_keyboard(self):
        s = self.app.session
        with open(AXE) as f:
            axe = f.read()
        s.switch_to_window(self.app.main_handle)
        self.assertTrue(s.url_when_settled().startswith(CHOOSER))
        self.assertEqual(s.execute_async(AUDIT, axe), [], "the chooser's audit")

        s.switch_to_window(s.new_window())
        self.wait_for(lambda: s.execute("return document.getElementById('version').textContent")
                      == f"Version {VERSION}", "the view")
        self.assertEqual(s.execute_async(AUDIT, axe), [], "the settings page's audit")
        # Every switch and button is reachable by Tab, in order; Space and Enter toggle.
        order = s.execute("""
            const seen = [];
            const focusable = Array.from(document.querySelectorAll('input, button'));
            return focusable.filter((e) => e.tabIndex >= 0 && !e.disabled)
                            .map((e) => e.dataset.key || e.id);""")
        self.assertEqual(order, ["start_at_login", "start_minimized", "close_to_tray",
                                 "notifications", "notify_messages", "notify_calls", "notify_app",
                                 "notify_updates", "change", "update", "close"])
        box = s.find("input[data-key=notify_messages]")
        checked = lambda: s.execute(
            "return document.querySelector('input[data-key=notify_messages]').checked")
        before = checked()
        s.send_keys(box, "\ue00d")  # Space
        self.wait_for(lambda: checked() != before, "Space toggling")
        s.send_keys(box, "\ue007")  # Enter
        self.wait_for(lambda: checked() == before, "Enter toggling")
        s.send_keys(box, "\ue004")  # Tab goes on to the next switch
        self.assertEqual(s.execute("return document.activeElement.dataset.key"), "notify_calls")

if __name__ == "__main__":
    unittest.main()
