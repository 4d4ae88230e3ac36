"""The window's own keys, Ctrl+scroll and the page's context menu, pressed and clicked as a user
does (XTEST input on the Xvfb display) in the real app: zoom, reload, back and forward on the
web only, print, "Open link in browser"; Ctrl+W and Ctrl+Q on an app that runs free."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest


from harness import App, PINDREL, Xvfb, scratch_handler, wait_for
from test_unreachable_workspace import Workspace, closed_port
from webdriver import DrivenApp, send_html

SCREENSHOTS = os.environ.get("PINDREL_SCREENSHOTS", "")
CHOOSER = "pindrel://localhost/index.html"


def read(path):
    """The file's text; "" while there is none."""
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Keys(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.loads = {}

        def counted(name):
            def answer(handler):
                cls.loads[name] = cls.loads.get(name, 0) + 1
                cls.headers = dict(handler.headers)
                send_html(handler, f"<!doctype html><title>{name}</title><p>{name}"
                                   f"<p><a id=link href='/b'>to b</a>"
                                   f"<p><a id=out href='https://elsewhere.example/x?y=1'>out</a>"
                                   f"<p><textarea id=box></textarea>")
            return answer
        home = tempfile.mkdtemp(prefix="pindrel-e2e-")
        cls.opened = scratch_handler(home)
        cls.app = DrivenApp({"/a": counted("a"), "/b": counted("b")}, PINDREL, home=home)
        cls.workspace = f"http://localhost:{cls.app.server.port}"
        s = cls.app.session
        s.switch_to_window(cls.app.main_handle)
        assert s.invoke("allow_workspace", {"origin": cls.workspace}) == {"ok": None}
        cls.window = cls.app.xvfb.wait_for_window("Pindrel")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def press(self, *keys):
        self.app.xvfb.press(self.window, *keys)

    def settle_at(self, url, timeout=15):
        self.app.session.settle_at(url, timeout)

    def start_at(self, path):
        """The workspace page `path`, with the chooser behind it in the window's history."""
        s = self.app.session
        if not s.url_when_settled().startswith(CHOOSER):
            self.app.to_chooser()  # a web page cannot be sent to the local pages
        s.navigate(self.workspace + path)
        self.settle_at(self.workspace + path)

    def zoom(self):
        # Page zoom shrinks the CSS pixels: the page is 1280 device pixels wide.
        return round(1280 / self.app.session.execute("return innerWidth"), 2)

    def test_zoom_keys_and_ctrl_scroll(self):
        self.start_at("/a")
        steps = [(("Control_L", "equal"), 1.1), (("Control_L", "Shift_L", "equal"), 1.25),
                 (("Control_L", "minus"), 1.1), (("Control_L", "0"), 1.0),
                 (("Control_L", "minus"), 0.9), (("Control_L", "KP_Add"), 1.0)]
        for keys, level in steps:
            self.press(*keys)
            wait_for(lambda: self.zoom() == level, f"{keys} to zoom to {level}")
        for _ in range(20):
            self.press("Control_L", "minus")
        wait_for(lambda: self.zoom() == 0.3, "the smallest zoom, 30 %")
        # Ctrl+scroll: up zooms in, down zooms out; a plain scroll is the page's.
        xvfb = self.app.xvfb
        xvfb.click(self.window, 600, 400, button=4)  # no Ctrl: the page scrolls
        time.sleep(0.3)
        self.assertEqual(self.zoom(), 0.3)
        from Xlib import X
        from Xlib.ext import xtest
        control = xvfb.x.keysym_to_keycode(0xFFE3)
        xtest.fake_input(xvfb.x, X.KeyPress, control)
        xvfb.click(self.window, 600, 400, button=4)
        xvfb.click(self.window, 600, 400, button=4)
        xtest.fake_input(xvfb.x, X.KeyRelease, control)
        xvfb.x.sync()
        wait_for(lambda: self.zoom() == 0.67, "two steps in by Ctrl+scroll")
        self.press("Control_L", "0")
        wait_for(lambda: self.zoom() == 1.0, "100 % again")

    def test_zoom_survives_a_restart(self):
        """The zoom is the window's, kept for the next start whatever page it shows."""
        self.start_at("/a")
        for keys in [("Control_L", "equal"), ("Control_L", "equal")]:
            self.press(*keys)
        wait_for(lambda: self.zoom() == 1.25, "125 %")
        state = os.path.join(self.app.home, "config", "com.pindrel.desktop", "window-state.json")
        wait_for(lambda: '"zoom":1.25' in read(state).replace(" ", ""), "the zoom saved")
        self.app.restart()
        type(self).window = self.app.xvfb.wait_for_window("Pindrel")
        s = self.app.session
        s.switch_to_window(self.app.main_handle)
        wait_for(lambda: s.url_when_settled().startswith(CHOOSER), "the chooser")
        self.assertEqual(self.zoom(), 1.25)
        self.press("Control_L", "0")
        wait_for(lambda: self.zoom() == 1.0, "100 % again")

    def test_reload_keys(self):
        self.start_at("/a")
        for keys in [("Control_L", "r"), ("F5",), ("Control_L", "Shift_L", "r")]:
            before = self.loads["a"]
            self.press(*keys)
            wait_for(lambda: self.loads["a"] == before + 1, f"{keys} to reload the page")
        # The last one went past the cache.
        self.assertEqual(self.headers.get("Cache-Control"), "no-cache")

    def test_back_and_forward_keep_to_the_web(self):
        s = self.app.session
        self.start_at("/a")
        s.click(s.find("#link"))
        self.settle_at(self.workspace + "/b")
        self.press("Alt_L", "Left")
        self.settle_at(self.workspace + "/a")
        # The chooser is the entry before: Alt+Left stays on the workspace.
        self.press("Alt_L", "Left")
        time.sleep(1)
        self.assertEqual(s.url_when_settled(), self.workspace + "/a")
        self.press("Alt_L", "Right")
        self.settle_at(self.workspace + "/b")
        # Ctrl+Left is the page's (a word to the left), not history.
        self.press("Control_L", "Left")
        time.sleep(0.5)
        self.assertEqual(s.url_when_settled(), self.workspace + "/b")

    def test_back_passes_over_the_page_that_stood_in_for_one(self):
        """A page that could not be reached, then came: Alt+Left goes to the page before it,
        over the local page that stood in for it."""
        s = self.app.session
        port = closed_port()
        other = f"http://127.0.0.1:{port}"
        if not s.url_when_settled().startswith(CHOOSER):
            self.app.to_chooser()
        self.assertEqual(s.invoke("allow_workspace", {"origin": other}), {"ok": None})
        self.start_at("/a")
        s.execute("location.href = arguments[0]; return true;", other + "/x")
        wait_for(lambda: s.url_when_settled().startswith("pindrel://localhost/unreachable.html"),
                 "the unreachable page")
        server = Workspace(port)
        self.addCleanup(server.close)
        self.settle_at(other + "/x", timeout=15)
        self.press("Alt_L", "Left")
        self.settle_at(self.workspace + "/a")

    def test_print_opens_the_systems_dialog(self):
        self.start_at("/a")
        self.press("Control_L", "p")
        dialog = self.app.xvfb.wait_for_window("Print", timeout=15)
        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            self.app.xvfb.screenshot(os.path.join(SCREENSHOTS, "print-dialog.png"))
        self.app.xvfb.press(dialog, "Escape")
        self.assertTrue(self.app.xvfb.wait_until_no_window("Print"), "Escape cancels printing")
        self.assertEqual(self.app.session.url_when_settled(), self.workspace + "/a")

    def menu_entry(self, element, row):
        """Right-clicks `element` and clicks row `row` of the four rows the menu has for a link:
        Open Link, Download Linked File, Copy link address, Open link in browser."""
        s = self.app.session
        left, top = s.execute("const r = document.querySelector(arguments[0])"
                              ".getBoundingClientRect(); return [r.left + 5, r.top + 5]", element)
        xvfb = self.app.xvfb
        xvfb.click(self.window, int(left), int(top), button=3)
        menu = wait_for(self.app.xvfb.open_menus, "the context menu")[0]
        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            xvfb.screenshot(os.path.join(SCREENSHOTS, "context-menu.png"))
        self.choose(menu, menu.get_geometry().height * (2 * row - 1) // 8)

    def choose(self, menu, y):
        """Clicks the menu's row at height `y`, once the menu takes clicks: a menu ignores the
        release of the click that opened it for a moment."""
        time.sleep(0.3)
        self.app.xvfb.click(menu, 40, y)
        wait_for(lambda: not self.app.xvfb.open_menus(), "the menu to close after the click", timeout=5)

    def tearDown(self):
        # A menu left open keeps the keyboard: the next test would type into it.
        while self.app.xvfb.open_menus():
            self.app.xvfb.press(self.app.xvfb.open_menus()[0], "Escape")
            time.sleep(0.2)

    def test_context_menu_copies_and_opens_a_link(self):
        s = self.app.session
        self.start_at("/a")
        self.menu_entry("#out", 3)
        s.click(s.find("#box"))
        self.press("Control_L", "v")
        wait_for(lambda: s.execute("return document.getElementById('box').value") ==
                 "https://elsewhere.example/x?y=1", "the copied address pasted")
        self.menu_entry("#out", 4)
        lines = wait_for(lambda: read(self.opened), "the browser to be handed the link")
        self.assertEqual(lines.splitlines(), ["https://elsewhere.example/x?y=1"])
        self.assertEqual(s.url_when_settled(), self.workspace + "/a")


    def test_spelling_suggestions_in_the_context_menu(self):
        """A misspelt word is marked, and the menu's first entry is the dictionary's guess."""
        s = self.app.session
        self.start_at("/a")
        box = s.find("#box")
        s.send_keys(box, "recieve ")
        left, top = s.execute("const r = document.getElementById('box').getBoundingClientRect();"
                              "return [r.left + 12, r.top + 10]")
        xvfb = self.app.xvfb
        xvfb.click(self.window, int(left), int(top), button=3)
        menu = wait_for(self.app.xvfb.open_menus, "the context menu")[0]
        if SCREENSHOTS:
            xvfb.screenshot(os.path.join(SCREENSHOTS, "spelling-menu.png"))
        self.choose(menu, 14)
        wait_for(lambda: s.execute("return document.getElementById('box').value") ==
                 "receive ", "the guess to replace the word")


class CloseAndQuit(unittest.TestCase):
    """Ctrl+W is the close button (hide to the tray, or quit, by close_to_tray); Ctrl+Q quits
    either way."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.close()

    def start(self, close_to_tray):
        home = tempfile.mkdtemp(prefix="pindrel-e2e-")
        self.addCleanup(shutil.rmtree, home, True)
        app = App(self.xvfb, home=home)
        app.write_settings('{"close_to_tray": %s}' % ("true" if close_to_tray else "false"))
        self.addCleanup(app.cleanup)
        return app, self.xvfb.wait_for_window("Pindrel")

    def test_ctrl_w(self):
        for close_to_tray in [True, False]:
            with self.subTest(close_to_tray=close_to_tray):
                app, window = self.start(close_to_tray)
                time.sleep(0.5)  # the chooser has the keyboard
                self.xvfb.press(window, "Control_L", "w")
                if close_to_tray:
                    self.assertTrue(self.xvfb.wait_until_no_window("Pindrel"), "hidden")
                    time.sleep(0.5)
                    self.assertTrue(app.alive())
                else:
                    self.assertEqual(app.wait(), 0)
                app.cleanup()

    def test_ctrl_q(self):
        app, window = self.start(close_to_tray=True)
        time.sleep(0.5)
        self.xvfb.press(window, "Control_L", "q")
        self.assertEqual(app.wait(), 0)

    def test_the_session_ending_while_the_print_dialog_is_open(self):
        """The print dialog runs a loop of its own: the end of the session (SIGTERM, as the
        tray's Quit asks) still ends the app at once, the dialog with it."""
        app, window = self.start(close_to_tray=True)
        time.sleep(0.5)
        self.xvfb.press(window, "Control_L", "p")
        self.xvfb.wait_for_window("Print", timeout=15)
        app.process.send_signal(signal.SIGTERM)
        try:
            self.assertEqual(app.wait(5), 0)
        except subprocess.TimeoutExpired:
            self.fail("the app runs on until the print dialog is closed")


if __name__ == "__main__":
    unittest.main()
