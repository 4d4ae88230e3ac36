"""The local page the main window shows when the workspace cannot be reached, driven in the real
app: its words for each reason and the workspace's host, its audit and look, the keyboard, where
"Try again" goes (the page it stands for, or the chooser for anything that is no web page) and
"Change workspace…"."""
import os
import time
import unittest
from urllib.parse import quote


from harness import PINDREL
from test_pages import AUDIT, AXE
from webdriver import DrivenApp

SCREENSHOTS = os.environ.get("PINDREL_SCREENSHOTS", "")
UNREACHABLE = "pindrel://localhost/unreachable.html?page="
CHOOSER = "pindrel://localhost/index.html"
TITLE = "The workspace cannot be reached"
# A script that leaves a mark on the local origin, where a page that ran it goes on to.
RAN = "localStorage.setItem('ran', 'yes')"
REASONS = {
    "no-network": "No network connection",
    "no-answer": "The workspace did not answer",
    "certificate": "The workspace's certificate is not valid",
}

# What the page shows: title, heading, the host line (or None while it is hidden), the reason,
# the focused element, and the buttons Tab reaches, in order.
SHOWN = """
const host = document.getElementById("host");
return [document.title, document.querySelector("h1").textContent,
        host.hidden ? null : host.textContent, document.getElementById("reason").textContent,
        document.activeElement.id,
        Array.from(document.querySelectorAll("button"))
             .filter((e) => e.tabIndex >= 0 && !e.disabled).map((e) => e.textContent)];
"""


def address(page, reason="no-answer"):
    """The page's address as the native side writes it (reason None: no reason at all)."""
    text = UNREACHABLE + quote(page, safe="-._~")
    return text if reason is None else text + "&reason=" + reason


class UnreachablePage(unittest.TestCase):
    """The unreachable page as the main window shows it, driven."""

    @classmethod
    def setUpClass(cls):
        cls.ran = []

        def ran(handler):
            cls.ran.append(handler.path)
            handler.send_response(204)
            handler.end_headers()
        cls.app = DrivenApp({"/app": "<!doctype html><title>Workspace</title><p>w", "/ran": ran},
                            PINDREL)
        cls.workspace = f"http://localhost:{cls.app.server.port}"
        cls.page = cls.workspace + "/app?source=desktop&x=%20#inbox"

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def show_unreachable(self, url):
        """The unreachable page at `url`, reached from a local page as the window reaches it."""
        s = self.app.session
        s.replace_location(url)
        s.settle_at(url)

    def press(self, *keys):
        """A key combination as the user presses it, on the main window (titled "Pindrel")."""
        self.app.xvfb.press(self.app.xvfb.wait_for_window("Pindrel"), *keys)

    def focused(self):
        return self.app.session.execute("return document.activeElement.id")

    def wait_for_focus(self, element_id):
        deadline = time.monotonic() + 5
        while self.focused() != element_id:
            self.assertLess(time.monotonic(), deadline, f"{self.focused()!r} has the focus")
            time.sleep(0.05)

    def test_1_each_reason_with_the_host(self):
        s = self.app.session
        s.switch_to_window(self.app.main_handle)
        self.assertEqual(s.url_when_settled(), CHOOSER)
        with open(AXE) as f:
            axe = f.read()
        host = f"localhost:{self.app.server.port}"
        buttons = ["Try again", "Change workspace\u2026"]
        cases = [(reason, REASONS[reason]) for reason in REASONS] + [
            ("unknown", REASONS["no-answer"]), ("", REASONS["no-answer"]),
            ("No-Network", REASONS["no-answer"]), ("constructor", REASONS["no-answer"]),
            (None, REASONS["no-answer"])]
        for reason, words in cases:
            with self.subTest(reason=reason):
                self.show_unreachable(address(self.page, reason))
                self.assertEqual(s.execute(SHOWN), [TITLE, TITLE, host, words, "retry", buttons])
                if reason in REASONS:
                    self.assertEqual(s.execute_async(AUDIT, axe), [],
                                     f"the unreachable page's audit ({reason})")
                if reason == "no-answer" and SCREENSHOTS:
                    os.makedirs(SCREENSHOTS, exist_ok=True)
                    # As the display shows it: the engine's own capture of a page painted on
                    # the CPU waits for a repaint that a still page never makes.
                    self.app.xvfb.screenshot(os.path.join(SCREENSHOTS, "unreachable-page.png"))

        # The host comes from the parsed address, shown as text: markup in the address is none.
        for page, shown in [
                ("https://Acme.Example.com:443/app?x=1#y", "acme.example.com"),
                ("https://b\u00fccher.example/app", "xn--bcher-kva.example"),
                ("https://acme.example/<img src=x onerror=\"document.title='ran'\">",
                 "acme.example"),
                # A host may hold "&" and ";": shown as written, never read as markup.
                ("https://a&lt;b&gt;&amp;c.example/", "a&lt;b&gt;&amp;c.example")]:
            with self.subTest(page=page):
                self.show_unreachable(address(page, "certificate"))
                self.assertEqual(s.execute(SHOWN)[:4],
                                 [TITLE, TITLE, shown, REASONS["certificate"]])
                self.assertEqual(s.execute("return document.images.length"), 1, "the logo only")
        self.assertEqual(s.title(), TITLE)

    def test_2_keyboard(self):
        """Tab and Shift+Tab move between the two buttons; Return tries again."""
        s = self.app.session
        s.switch_to_window(self.app.main_handle)
        self.assertEqual(s.invoke("allow_workspace", {"origin": self.workspace}), {"ok": None})
        self.show_unreachable(address(self.page, "no-network"))
        self.assertEqual(self.focused(), "retry")
        self.press("Tab")
        self.wait_for_focus("change")
        self.press("Shift_L", "Tab")
        self.wait_for_focus("retry")
        self.press("Return")
        self.app.session.settle_at(self.page)
        self.assertEqual(s.execute("return document.title"), "Workspace")

    def test_3_try_again_loads_the_page(self):
        s = self.app.session
        s.switch_to_window(self.app.main_handle)
        self.app.to_chooser()
        self.assertEqual(s.invoke("allow_workspace", {"origin": self.workspace}), {"ok": None})
        for reason in REASONS:
            with self.subTest(reason=reason):
                if not s.url_when_settled().startswith("pindrel://localhost/"):
                    self.app.to_chooser()
                self.show_unreachable(address(self.page, reason))
                s.click(s.find("#retry"))
                self.app.session.settle_at(self.page)
                # The workspace is the workspace again: its calls are answered.
                self.assertEqual(s.invoke("pending_update_version"), {"ok": None})

    def test_4_try_again_goes_nowhere_else(self):
        """Addresses that are no web page go to the chooser; a script address runs nothing."""
        s = self.app.session
        s.switch_to_window(self.app.main_handle)
        self.app.to_chooser()
        for page in [f"javascript:{RAN}",
                     f"JavaScript:{RAN}",
                     f" javascript:{RAN}",
                     f"data:text/html,<script>{RAN}</script>",
                     "file:///etc/passwd", "", "chooser", "//localhost/app",
                     "pindrel://localhost/settings.html", "pindrel://localhost/",
                     address(f"javascript:{RAN}"), "about:blank",
                     "blob:http://localhost/x", "ws://localhost/"]:
            with self.subTest(page=page):
                s.execute("localStorage.removeItem('ran')")
                self.show_unreachable(address(page))
                self.assertIsNone(s.execute(SHOWN)[2], "no host for a page that is no web page")
                s.click(s.find("#retry"))
                self.app.session.settle_at(CHOOSER)
                self.assertIsNone(s.execute("return localStorage.getItem('ran')"), "it ran")
        # No page at all.
        self.show_unreachable(UNREACHABLE.split("?")[0])
        s.click(s.find("#retry"))
        self.app.session.settle_at(CHOOSER)

    def test_5_change_workspace(self):
        """The app's own "Change workspace" lands on the chooser with reset; so does the page
        by itself when the call fails."""
        s = self.app.session
        s.switch_to_window(self.app.main_handle)
        if not s.url_when_settled().startswith("pindrel://localhost/"):
            self.app.to_chooser()
        self.show_unreachable(address(self.page, "certificate"))
        s.click(s.find("#change"))
        self.app.session.settle_at(CHOOSER + "?reset=1")

        self.show_unreachable(address(self.page, "no-network"))
        s.execute("window.call = () => Promise.reject(new Error('refused'))")
        s.click(s.find("#change"))
        self.app.session.settle_at(CHOOSER + "?reset=1")

    def test_6_the_app_retries_web_pages_only(self):
        """The app's own retries (after the wait, Ctrl+R) load what "Try again" would: a
        script address or a local page in the query is loaded by neither, and runs nothing."""
        s = self.app.session
        s.switch_to_window(self.app.main_handle)
        if not s.url_when_settled().startswith("pindrel://localhost/"):
            self.app.to_chooser()
        beacon = f"new Image().src = '{self.workspace}/ran?' + location.href; void 0"
        for page in [f"javascript:{beacon}", "pindrel://localhost/settings.html",
                     "pindrel://localhost/index.html?reset=1", "file:///etc/passwd"]:
            with self.subTest(page=page):
                del self.ran[:]
                self.show_unreachable(address(page))
                time.sleep(6)  # the first retry is due after 5 s
                self.press("Control_L", "r")
                time.sleep(1)
                self.assertEqual(self.ran, [], "the script ran")
                self.assertEqual(s.url_when_settled(), address(page))


if __name__ == "__main__":
    unittest.main()
