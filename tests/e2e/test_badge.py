"""The workspace's unread count, set with the web's Badging API or read from its title as web
workspaces write it, on the tray icon (its pixels and tooltip) and on the dock's launcher entry;
only for pages that may use the web Notification API, from their main frame, and gone with the
page."""
import os
import select
import subprocess
import time
import unittest

from bus import TrayHost, TrayItem
from harness import PINDREL, write_png
from webdriver import DrivenApp


class LauncherListener:
    def __init__(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "launcher_listener.py")
        self.process = subprocess.Popen(["/usr/bin/python3", script], stdout=subprocess.PIPE)
        self.pending = b""
        assert self.next_line() == "ready"

    def next_line(self, timeout=10.0):
        """The listener's next line, or None after `timeout`. Reads the pipe itself: lines a
        buffered reader had taken in would hide from select()."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.process.stdout], [], [],
                                        max(deadline - time.monotonic(), 0))
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode().strip()

    def next_update(self, timeout=10.0):
        line = self.next_line(timeout)
        if line is None:
            return None
        _, uri, count, visible = line.split()
        return uri, int(count), visible == "True"

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


def argb_to_rgba(argb):
    """An SNI pixmap's ARGB (network byte order) as RGBA."""
    rgba = bytearray(len(argb))
    rgba[0::4], rgba[1::4], rgba[2::4], rgba[3::4] = argb[1::4], argb[2::4], argb[3::4], argb[0::4]
    return bytes(rgba)


class Badge(unittest.TestCase):
    def setUp(self):
        self.host = TrayHost()
        self.addCleanup(self.host.close)
        self.launcher = LauncherListener()
        self.addCleanup(self.launcher.close)
        pages = {"/app": "<!doctype html><title>(5) Inbox</title>",
                 "/other": "<!doctype html><title>(7) Other</title>",
                 "/frame": "<!doctype html><title>frame</title>"}
        self.app = DrivenApp(pages, PINDREL)
        pages["/framed"] = ("<!doctype html><title>Inbox</title><iframe src='http://127.0.0.1:"
                            f"{self.app.server.port}/frame'></iframe>")
        self.addCleanup(self.app.close)
        self.session = self.app.session
        _, service = self.host.next_item()
        self.item = TrayItem(service)
        self.plain = self.pixmaps()

    def pixmaps(self):
        return {(w, h): bytes(data) for w, h, data in self.item.property("IconPixmap")}

    def tooltip(self):
        return self.item.property("ToolTip")[2]

    def wait_for_tooltip(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while self.tooltip() != text and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.tooltip(), text)

    def set_title(self, title):
        self.session.execute("document.title = arguments[0];", title)

    def open_workspace(self):
        """Grants the loopback workspace from the chooser and opens its page, whose title
        counts 5; answers the workspace's origin."""
        workspace = f"http://localhost:{self.app.server.port}"
        self.assertEqual(self.session.invoke("allow_workspace", {"origin": workspace}),
                         {"ok": None})
        self.session.navigate(workspace + "/app")
        self.wait_for_tooltip("Pindrel \u2014 5 unread")
        return workspace

    def test_the_title_count_on_the_icon_its_tooltip_and_the_launcher(self):
        port = self.app.server.port
        self.open_workspace()
        self.assertEqual(self.launcher.next_update(),
                         ("application://com.pindrel.desktop.desktop", 5, True))
        badged = self.pixmaps()
        self.assertEqual(badged.keys(), self.plain.keys())
        for size in ((16, 16), (24, 24), (32, 32)):
            self.assertNotEqual(badged[size], self.plain[size], size)
        shots = os.environ.get("PINDREL_SCREENSHOTS")
        if shots:
            os.makedirs(shots, exist_ok=True)
            for w, h in ((16, 16), (24, 24), (32, 32)):
                write_png(os.path.join(shots, f"tray-badge-{w}.png"), w, h,
                          argb_to_rgba(badged[(w, h)]))

        self.set_title("(120) Inbox")
        self.wait_for_tooltip("Pindrel \u2014 120 unread")
        self.assertEqual(self.launcher.next_update()[1:], (120, True))
        self.set_title("Inbox")
        self.wait_for_tooltip("Pindrel")
        self.assertEqual(self.launcher.next_update()[1:], (0, False))
        self.assertEqual(self.pixmaps(), self.plain, "the plain icon again")

        # Another origin's page, not granted, shows no count whatever its title says.
        self.set_title("(2) Inbox")
        self.wait_for_tooltip("Pindrel \u2014 2 unread")
        self.session.navigate(f"http://127.0.0.1:{port}/other")
        self.wait_for_tooltip("Pindrel")
        self.assertEqual(self.session.title(), "(7) Other")
        time.sleep(0.5)
        self.assertEqual(self.tooltip(), "Pindrel")

    def call(self, script):
        """Runs `script` (an expression giving a promise) in the page: "ok", or the rejection's
        name and message (its text for a plain string)."""
        return self.session.execute_async(
            "const done = arguments[0];"
            f"Promise.resolve().then(() => {script}).then(v => done(v === undefined ? 'ok' : v),"
            "  e => done(typeof e === 'string' ? 'rejected: ' + e"
            "            : String(e && e.name) + ': ' + String(e && e.message)));")

    def test_the_badging_api_for_the_workspace_alone(self):
        port = self.app.server.port
        workspace = self.open_workspace()
        self.assertEqual(self.launcher.next_update()[1:], (5, True))
        self.assertEqual(self.session.execute(
            "return [typeof navigator.setAppBadge, typeof navigator.clearAppBadge,"
            " 'setAppBadge' in Navigator.prototype]"), ["function", "function", True])

        self.assertEqual(self.call("navigator.setAppBadge(3)"), "ok")
        self.wait_for_tooltip("Pindrel \u2014 3 unread")
        self.assertEqual(self.launcher.next_update()[1:], (3, True))
        self.assertNotEqual(self.pixmaps(), self.plain)
        # The site has spoken: its title no longer counts.
        self.set_title("(9) Inbox")
        time.sleep(0.3)
        self.assertEqual(self.tooltip(), "Pindrel \u2014 3 unread")

        self.assertEqual(self.call("navigator.clearAppBadge()"), "ok")
        self.wait_for_tooltip("Pindrel")
        self.assertEqual(self.launcher.next_update()[1:], (0, False))
        self.assertEqual(self.pixmaps(), self.plain, "the plain icon again")
        self.assertEqual(self.call("navigator.setAppBadge()"), "ok")
        self.wait_for_tooltip("Pindrel \u2014 unread")
        self.assertEqual(self.call("navigator.setAppBadge('12.9')"), "ok")
        self.wait_for_tooltip("Pindrel \u2014 12 unread")
        self.assertEqual(self.call("navigator.setAppBadge(0)"), "ok")
        self.wait_for_tooltip("Pindrel")
        for bad in ("-1", "NaN", "Infinity", "2 ** 53", "{ valueOf() { throw new Error('x'); } }"):
            self.assertRegex(self.call(f"navigator.setAppBadge({bad})"), "^(TypeError|Error): ",
                             bad)
        # The same site's next page keeps the badge the site set.
        self.assertEqual(self.call("navigator.setAppBadge(4)"), "ok")
        self.wait_for_tooltip("Pindrel \u2014 4 unread")
        self.session.navigate(workspace + "/framed")
        self.assertEqual(self.session.title(), "Inbox")
        time.sleep(0.3)
        self.assertEqual(self.tooltip(), "Pindrel \u2014 4 unread")

        # A frame of another origin inside the workspace has neither the functions nor a way
        # around them.
        self.session.switch_to_frame(self.session.find("iframe"))
        self.assertEqual(self.session.execute("return typeof navigator.setAppBadge"), "undefined")
        self.assertEqual(
            self.call("window.pindrel.invoke('navigator.setAppBadge', {contents: 8})"),
            "rejected: The page may not show a badge")
        self.session.switch_to_parent_frame()
        time.sleep(0.3)
        self.assertEqual(self.tooltip(), "Pindrel \u2014 4 unread")

        # A page not granted has no Badging API, and the workspace's badge goes with it.
        self.session.navigate(f"http://127.0.0.1:{port}/other")
        self.wait_for_tooltip("Pindrel")
        self.assertEqual(self.session.execute(
            "return [typeof navigator.setAppBadge, 'clearAppBadge' in navigator]"),
            ["undefined", False])
        self.assertEqual(
            self.call("window.pindrel.invoke('navigator.setAppBadge', {contents: 8})"),
            "rejected: The page may not show a badge")
        # Back on the workspace, its title speaks until it sets a badge again.
        self.session.navigate(workspace + "/app")
        self.wait_for_tooltip("Pindrel \u2014 5 unread")

        # Quitting takes the count off the dock.
        while self.launcher.next_update(timeout=0.5):
            pass
        self.app.driver.end_app()
        self.assertEqual(self.launcher.next_update()[1:], (0, False))


if __name__ == "__main__":
    unittest.main()
