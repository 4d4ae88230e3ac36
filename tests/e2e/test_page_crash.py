"""A window whose web process dies. The page comes back once at once; if it dies again within a
minute the window shows the local "This page stopped working" page, whose Reload button brings
the page back. Tried end to end by killing the real web processes of the main window (the
workspace, whose calls must work on every page that comes back) and of the settings window.

WebKitWebDriver ends its session (and the app) when a page it drives crashes, so the crashes are
tried on an app that runs free; the stopped page's look and its Reload button are tried under
WebDriver, where the page is reached directly."""
import os
import queue
import shutil
import signal
import threading
import time
import unittest
from urllib.parse import quote, unquote

from Xlib import X, XK
from Xlib.ext import xtest

from bus import TrayHost, TrayItem
from harness import App, PINDREL, VERSION, app_processes, wait_for
from test_pages import AUDIT, AXE
from webdriver import DrivenApp, remembered_workspace, send_html

SCREENSHOTS = os.environ.get("PINDREL_SCREENSHOTS", "")
STOPPED = "pindrel://localhost/stopped.html?page="
STOPPED_LINE = "pindrel: the page in the window '{}' stopped working twice within a minute"
RELOADED_LINE = "pindrel: the page in the window 'main' stopped working (its process ended); " \
                "loading it again"

# The workspace reports the answer of a bridge call each time it loads.
WORKSPACE = """<!doctype html><title>Workspace</title><p>workspace<script>
const report = (v) =>
  fetch("/report?" + encodeURIComponent(location.pathname + " " + JSON.stringify(v)));
window.pindrel.invoke("pending_update_version").then(report, (e) => report({error: String(e)}));
</script>"""


def web_processes(app_pid):
    """The web processes of the app (inside the sandbox they are its grandchildren)."""
    return app_processes(app_pid, "WebKitWebProces")


class PageCrash(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.reports = queue.Queue()

        def report(handler):
            cls.reports.put(unquote(handler.path.split("?", 1)[1]))
            handler.send_response(204)
            handler.end_headers()
        cls.redirect = False

        def workspace(handler):
            if cls.redirect:
                handler.send_response(302)
                handler.send_header("Location", "/signed-out")
                handler.send_header("Content-Length", "0")
                handler.end_headers()
                return
            send_html(handler, WORKSPACE)
        pages = {"/app": workspace, "/signed-out": WORKSPACE, "/report": report}
        # The chooser remembers the workspace, as after a user's first start; the app then runs
        # on the same folders without the driver.
        cls.xvfb, cls.server, cls.home = remembered_workspace(pages, PINDREL)
        cls.host = TrayHost()
        cls.app = App(cls.xvfb, home=cls.home)
        cls.item = TrayItem(cls.host.next_item()[1])
        cls.stderr = []
        cls.reader = threading.Thread(target=lambda: cls.stderr.extend(cls.app.process.stderr),
                                      daemon=True)
        cls.reader.start()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        cls.host.close()
        cls.server.close()
        cls.xvfb.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def next_report(self, what):
        try:
            return self.reports.get(timeout=20)
        except queue.Empty:
            self.fail(f"no report from the workspace {what}")

    def kill(self, pids):
        self.assertTrue(pids, "a web process to kill")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)

    def wait_for(self, predicate, what, timeout=20):
        return wait_for(predicate, what, timeout)

    def logged(self, label):
        return sum(line.startswith(STOPPED_LINE.format(label)) for line in self.stderr)

    def press_reload(self, title):
        """Return, as the user would press it: the page's Reload button has the focus."""
        window = self.xvfb.wait_for_window(title)
        x = self.xvfb.x
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        keycode = x.keysym_to_keycode(XK.string_to_keysym("Return"))
        xtest.fake_input(x, X.KeyPress, keycode)
        xtest.fake_input(x, X.KeyRelease, keycode)
        x.sync()

    def test_1_main_window(self):
        pid = self.app.process.pid
        self.assertEqual(self.next_report("at the start"), "/app null")

        # Killed once: the workspace comes back at once, and its call is answered; the log says
        # so, without the page's address.
        self.kill(web_processes(pid))
        self.assertEqual(self.next_report("after the first crash"), "/app null")
        self.wait_for(lambda: RELOADED_LINE + "\n" in self.stderr, "the first crash's log line")

        # Again within the minute: no third load by itself, one line in the log; Reload brings
        # the workspace back, and its call is answered again.
        self.kill(web_processes(pid))
        self.wait_for(lambda: self.logged("main") == 1, "the log line")
        self.assertRaises(queue.Empty, self.reports.get, timeout=2)
        self.press_reload("Pindrel")
        self.assertEqual(self.next_report("after Reload"), "/app null")
        self.assertEqual(self.logged("main"), 1)

    def new_processes(self, known, what):
        """Web processes beyond `known`, once they are past their start: WebKit's UI process
        aborts when a sandboxed process it is still starting dies ("readPIDFromPeer"), which a
        test killing at once would trip."""
        pid = self.app.process.pid
        found = self.wait_for(lambda: web_processes(pid) - known, what)
        time.sleep(2)
        return found

    def test_2_settings_window(self):
        pid = self.app.process.pid
        ids = {props.get("label"): menu_id for menu_id, props, _ in self.item.layout()[1][2]}
        before = web_processes(pid)
        self.item.click(ids["Settings\u2026"])
        self.xvfb.wait_for_window("Pindrel settings")
        own = self.new_processes(before, "the settings page's process")

        # Each time, a new process brings the page back; the second time the stopped page (its
        # Reload button stays in the same process: StoppedPage below tries it).
        self.kill(own)
        own = self.new_processes(before | own, "a reload")
        self.kill(own)
        self.wait_for(lambda: self.logged("settings") == 1, "the log line")
        self.new_processes(before | own, "the stopped page")
        self.assertTrue(self.app.alive())
        self.assertEqual(self.logged("main"), 1, "the main window went on untouched")
        self.assertTrue(self.reports.empty())


    def test_3_a_page_that_redirects_when_it_comes_back(self):
        """The session ran out while the page was gone: the server sends the page elsewhere."""
        pid = self.app.process.pid
        type(self).redirect = True
        self.kill(web_processes(pid))
        self.assertEqual(self.next_report("after the redirect"), "/signed-out null")


class StoppedPage(unittest.TestCase):
    """The stopped page as the windows show it, driven: its look, and where Reload goes."""

    @classmethod
    def setUpClass(cls):
        cls.app = DrivenApp({"/app": "<!doctype html><title>Workspace</title><p>w"}, PINDREL)
        cls.workspace = f"http://localhost:{cls.app.server.port}"

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def show_stopped(self, page):
        """The stopped page for `page`, reached from a local page as the window reaches it."""
        s = self.app.session
        s.replace_location(STOPPED + quote(page, safe="-._~"))
        s.settle_at(STOPPED + quote(page, safe="-._~"))

    def test_1_look_and_reload_in_the_main_window(self):
        s = self.app.session
        s.switch_to_window(self.app.main_handle)
        self.assertEqual(s.invoke("allow_workspace", {"origin": self.workspace}), {"ok": None})
        page = self.workspace + "/app?source=desktop&x=%20#inbox"
        self.show_stopped(page)
        self.assertEqual(s.execute("return [document.querySelector('h1').textContent,"
                                   " document.activeElement.textContent]"),
                         ["This page stopped working", "Reload"])
        with open(AXE) as f:
            self.assertEqual(s.execute_async(AUDIT, f.read()), [], "the stopped page's audit")
        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            # As the display shows it: the engine's own capture of a page painted on the CPU
            # waits for a repaint that a still page never makes.
            self.app.xvfb.screenshot(os.path.join(SCREENSHOTS, "stopped-page.png"))
        s.click(s.find("#reload"))
        self.app.session.settle_at(page)
        self.assertEqual(s.invoke("pending_update_version"), {"ok": None})

    def test_2_reload_goes_nowhere_else(self):
        """Addresses that are no page go to the chooser; a script address runs nothing."""
        s = self.app.session
        self.app.to_chooser()
        for page in ["javascript:document.title='ran'", "data:text/html,<p>x", "", "chooser",
                     "file:///etc/passwd"]:
            self.show_stopped(page)
            s.click(s.find("#reload"))
            self.app.session.settle_at("pindrel://localhost/index.html")
            self.assertNotEqual(s.title(), "ran")

    def test_3_settings_window(self):
        s = self.app.session
        others = [h for h in s.window_handles() if h != self.app.main_handle]
        s.switch_to_window(others[0] if others else s.new_window())
        page = "pindrel://localhost/settings.html"
        self.app.session.settle_at(page)
        self.show_stopped(page)
        s.click(s.find("#reload"))
        self.app.session.settle_at(page)
        self.assertEqual(s.invoke("get_settings")["ok"]["version"], VERSION)


if __name__ == "__main__":
    unittest.main()
