"""desktop_notify from a granted workspace page reaches the desktop's notification server,
filtered by the user's switches; a server that answers slowly never holds the window up."""
import os
import select
import subprocess
import time
import unittest

from bus import NotificationServer
from harness import PINDREL, wait_for
from webdriver import DrivenApp


class Notices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.notifications = NotificationServer()
        # The Notification API asks for permission only on a user's gesture: a click.
        ask = ('<button onclick="Notification.requestPermission().then((p) => {'
               " document.title = p; if (p === 'granted') new Notification('Web title',"
               " {body: 'Web body'}).onclick = () => { document.title = 'clicked'; }; })"
               '">Allow</button>')
        # A notice the page takes back a moment after raising it.
        closing = ('<button id="closing" onclick="const n = new Notification(\'Closing\');'
                   " setTimeout(() => { n.close(); document.title = 'closed'; }, 500)\">"
                   "Close</button>")
        cls.app = DrivenApp({"/app": "<!doctype html><title>Workspace</title>" + ask + closing,
                             "/other": "<!doctype html><title>Other</title>" + ask}, PINDREL)
        cls.session, cls.server = cls.app.session, cls.app.server
        cls.workspace = f"http://localhost:{cls.server.port}"

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.notifications.close()

    def switches(self, **values):
        """Sets switches from the chooser page, then opens the workspace again."""
        s = self.session
        self.app.to_chooser()
        for key, value in values.items():
            self.assertIn("ok", s.invoke("set_setting", {"key": key, "value": value}))
        self.assertEqual(s.invoke("allow_workspace", {"origin": self.workspace}), {"ok": None})
        s.navigate(self.workspace + "/app?source=desktop")

    def notify(self, kind, title="Title", body="Body"):
        self.assertEqual(self.session.invoke("desktop_notify",
                                             {"kind": kind, "title": title, "body": body}),
                         {"ok": None})

    def settle(self):
        time.sleep(0.5)
        return self.notifications.notices()

    def test_notices_and_switches(self):
        self.notifications.clear()
        self.switches()
        title = "Ada: “Lunch?” <b>not bold</b> & more"
        body = "  two spaces, a tab\t, a new line\nand é ü 中文 😀  "
        self.notify("messages", title, body)
        # Plain text: control characters other than line feeds are dropped.
        self.assertEqual(self.notifications.wait_for(1),
                         [("Pindrel", title, body.replace("\t", ""))])
        # With the app's icon, 64 x 64 RGBA.
        width, height, stride, alpha, bits, channels, pixels = \
            self.notifications.hints()[0]["image-data"]
        self.assertEqual((width, height, alpha, bits, channels), (64, 64, True, 8, 4))
        self.assertEqual(len(pixels), stride * height)
        self.notify("app", "", "")
        self.assertEqual(self.notifications.wait_for(2)[1], ("Pindrel", "", ""))

        self.notifications.clear()
        self.switches(notify_calls=False)
        self.notify("calls")
        self.notify("Calls")  # an app notice: case matters
        self.notify("messages")
        self.assertEqual([n[1:] for n in self.settle()], [("Title", "Body")] * 2)

        self.notifications.clear()
        self.switches(notify_calls=True, notify_app=False)
        for kind in ("app", "chat", "Calls", ""):
            self.notify(kind)
        self.notify("updates", "U", "u")
        self.assertEqual([n[1:] for n in self.settle()], [("U", "u")])

        self.notifications.clear()
        self.switches(notify_app=True, notify_updates=False, notifications=False)
        for kind in ("messages", "calls", "updates", "app"):
            self.notify(kind)
        self.assertEqual(self.settle(), [])

        self.notifications.clear()
        self.switches(notifications=True)
        self.notify("updates")
        self.assertEqual(self.settle(), [], "updates follow notify_updates")


    def web_notification(self):
        """Clicks the page's button; answers the permission the page was given."""
        self.session.click(self.session.find("button"))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            title = self.session.title()
            if title in ("granted", "denied", "default"):
                return title
            time.sleep(0.05)
        return self.session.title()

    def test_web_notification_api(self):
        self.notifications.clear()
        self.switches(notifications=False)
        # The page's own Notification API needs the notification service's permission set,
        # not the user's switches.
        self.assertEqual(self.web_notification(), "granted")
        self.assertEqual(self.notifications.wait_for(1), [("Pindrel", "Web title", "Web body")])
        self.session.navigate(f"http://127.0.0.1:{self.server.port}/other")
        self.assertEqual(self.web_notification(), "denied")
        self.assertEqual(len(self.settle()), 1)
        self.switches(notifications=True)


    def test_a_click_on_a_notice_brings_the_window_back(self):
        """Workspace notices are clickable: a click on one the page raised through the web
        Notification API brings the main window back and runs the page's onclick; a click on
        a desktop_notify notice brings the main window back."""
        s = self.session
        self.notifications.clear()
        self.switches()
        self.assertEqual(self.web_notification(), "granted")
        self.assertEqual(len(self.notifications.wait_for(1)), 1)
        web = self.notifications.last_id()
        self.notify("messages", "From the workspace", "b")
        # The call answers before the notice reaches the server: the bus is asynchronous.
        calls = wait_for(self.notifications.notify_calls, "the workspace's notice", timeout=10)
        self.assertEqual(len(calls), 1)
        self.assertEqual(calls[0][5], ["default", "Open"], "clickable")
        workspace_notice = self.notifications.last_id()
        xvfb = self.app.xvfb
        for notice, title in ((web, "clicked"), (workspace_notice, "Workspace")):
            with self.subTest(notice=notice):
                s.execute("document.title = 'Workspace'; return true;")
                xvfb.request_close(xvfb.wait_for_window("Pindrel"))
                self.assertTrue(xvfb.wait_until_no_window("Pindrel"), "hidden to the tray")
                self.notifications.click(notice)
                xvfb.wait_for_window("Pindrel", timeout=10)
                wait_for(lambda: s.title() == title, f"the page's title {title}", timeout=5)


    def test_a_notice_the_page_closes_is_withdrawn(self):
        s = self.session
        self.notifications.clear()
        self.switches()
        self.assertEqual(self.web_notification(), "granted")
        self.notifications.wait_for(1)
        # Notices of pages that have gone (the earlier tests' pages) are withdrawn too.
        time.sleep(0.3)
        before = set(self.notifications.closed_ids())
        s.click(s.find("#closing"))
        wait_for(lambda: s.title() == "closed", "the page's close()")
        shown = self.notifications.wait_for(2)
        self.assertEqual([n[1] for n in shown], ["Web title", "Closing"])
        def closed():
            return [c for c in self.notifications.closed_ids() if c not in before]
        wait_for(closed, "a CloseNotification call", timeout=5)
        time.sleep(0.3)
        self.assertEqual(closed(), [self.notifications.last_id()],
                         "the page's notice closed, and only that one")


class SlowServer(unittest.TestCase):
    """A notification server that takes 5 s over every answer."""

    def setUp(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow_notifications.py")
        self.server = subprocess.Popen(["/usr/bin/python3", script, "5"], stdout=subprocess.PIPE,
                                       text=True)
        self.addCleanup(self.server.stdout.close)
        self.addCleanup(self.server.wait, 10)
        self.addCleanup(self.server.terminate)
        self.assertEqual(self.server.stdout.readline().strip(), "ready")
        self.app = DrivenApp({"/app": "<!doctype html><title>Workspace</title>"}, PINDREL)
        self.addCleanup(self.app.close)

    def test_the_window_goes_on_while_the_server_thinks(self):
        s = self.app.session
        workspace = f"http://localhost:{self.app.server.port}"
        self.assertEqual(s.invoke("allow_workspace", {"origin": workspace}), {"ok": None})
        s.navigate(workspace + "/app?source=desktop")
        started = time.monotonic()
        for n in range(5):
            self.assertEqual(s.invoke("desktop_notify", {"kind": "messages", "title": f"n{n}",
                                                         "body": "b"}), {"ok": None})
        # Every call was answered on the main thread while the server had answered nothing.
        self.assertEqual(s.invoke("pending_update_version"), {"ok": None})
        self.assertLess(time.monotonic() - started, 4)

        # The notices arrive, in order, once the server has said what it can show.
        titles = []
        deadline = time.monotonic() + 20
        while len(titles) < 5 and time.monotonic() < deadline:
            ready, _, _ = select.select([self.server.stdout], [], [], 1)
            if ready:
                titles.append(self.server.stdout.readline().split()[1])
        self.assertEqual(titles, [f"n{n}" for n in range(5)])


if __name__ == "__main__":
    unittest.main()
