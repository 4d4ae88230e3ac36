"""The workspace's unread count, read from its title as web workspaces write it, on the tray
icon (its pixels and tooltip) and on the dock's launcher entry; only for pages that may use the
web Notification API, and gone with the page."""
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
        self.process = subprocess.Popen(["/usr/bin/python3", script], stdout=subprocess.PIPE,
                                        text=True)
        assert self.process.stdout.readline().strip() == "ready"

    def next_update(self, timeout=10.0):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            return None
        _, uri, count, visible = self.process.stdout.readline().split()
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
        self.app = DrivenApp({"/app": "<!doctype html><title>(5) Inbox</title>",
                              "/other": "<!doctype html><title>(7) Other</title>"}, PINDREL)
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

    def test_the_title_count_on_the_icon_its_tooltip_and_the_launcher(self):
        port = self.app.server.port
        workspace = f"http://localhost:{port}"
        self.assertEqual(self.session.invoke("allow_workspace", {"origin": workspace}),
                         {"ok": None})
        self.session.navigate(workspace + "/app")
        self.wait_for_tooltip("Pindrel \u2014 5 unread")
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


if __name__ == "__main__":
    unittest.main()
