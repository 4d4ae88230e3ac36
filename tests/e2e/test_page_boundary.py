"""The web view's boundary in the real engine: a call belongs to the document that made it, so a
page that is being replaced cannot borrow the rights of the page replacing it; and where pages
may go (the local pages, new windows, other schemes, window.close)."""
import os
import tempfile
import time
import unittest

from bus import NotificationServer
from harness import PINDREL, scratch_handler
from webdriver import DrivenApp

# The outgoing page: from every unload-time event it tries what only local pages may do
# (grant its own origin, change a setting) and what only granted pages may do (a notice), and
# reports to its server that the handler ran. Its timers keep trying the local-only commands.
LEAVING = """<!doctype html><title>Leaving</title>
<a id="link" href="{dest}">go</a>
<script>
const tryAll = (event) => {{
  fetch("/ran?" + event, {{keepalive: true}}).catch(() => {{}});
  const bridge = window.pindrel;
  bridge.invoke("allow_workspace", {{origin: location.origin}}).catch(() => {{}});
  bridge.invoke("set_setting", {{key: "notify_app", value: false}}).catch(() => {{}});
  bridge.invoke("desktop_notify", {{kind: "messages", title: "leaving " + event,
                                   body: location.href}}).catch(() => {{}});
}};
addEventListener("pagehide", () => tryAll("pagehide"));
addEventListener("unload", () => tryAll("unload"));
document.addEventListener("visibilitychange", () => tryAll("visibilitychange"));
setInterval(() => {{
  window.pindrel.invoke("allow_workspace", {{origin: location.origin}}).catch(() => {{}});
  window.pindrel.invoke("set_setting", {{key: "notify_app", value: false}}).catch(() => {{}});
}}, 2);
</script>"""

PLAIN = "<!doctype html><title>Plain</title><p>plain"


class Boundary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.notifications = NotificationServer()
        cls.pages = {}
        cls.ran = []
        cls.app = DrivenApp(cls.pages, PINDREL)
        cls.session = cls.app.session
        port = cls.app.server.port
        cls.granted = f"http://localhost:{port}"
        cls.ungranted = f"http://127.0.0.1:{port}"
        cls.settings_file = os.path.join(cls.app.home, "config", "com.pindrel.desktop",
                                         "settings.json")

        def ran(handler):
            cls.ran.append(handler.path.split("?", 1)[1])
            handler.send_response(204)
            handler.end_headers()

        def redirect(handler):
            handler.send_response(302)
            handler.send_header("Location", handler.path.split("?to=", 1)[1])
            handler.send_header("Content-Length", "0")
            handler.end_headers()

        cls.pages.update({"/plain": PLAIN, "/ran": ran, "/redirect": redirect})
        # The chooser grants the workspace origin, as it does before opening it.
        assert cls.session.invoke("allow_workspace", {"origin": cls.granted}) == {"ok": None}

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.notifications.close()

    def wait_for_url(self, prefix, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            url = self.session.url_when_settled()
            if url.startswith(prefix):
                return url
            time.sleep(0.05)
        self.fail(f"the main window stayed at {self.session.url_when_settled()}, not {prefix}")

    def show_leaving_page(self, origin, dest):
        path = f"/leaving-{len(self.pages)}"
        self.pages[path] = LEAVING.format(dest=dest)
        if self.session.url_when_settled().startswith("pindrel:"):
            self.session.navigate(origin + path)
        else:
            self.session.execute("location.href = arguments[0]; return true;", origin + path)
        self.wait_for_url(origin + path)
        time.sleep(0.2)  # its timers are running
        return origin + path

    def assert_nothing_happened(self, why):
        time.sleep(0.7)
        self.assertFalse(os.path.exists(self.settings_file), f"{why}: a setting was written")
        self.assertEqual(self.notifications.notices(), [], f"{why}: a notice was shown")

    def test_a_leaving_page_cannot_borrow_the_next_pages_rights(self):
        s = self.session
        other = {self.granted: self.ungranted, self.ungranted: self.granted}
        starts = ["app's load (WebDriver)", "change_workspace", "location.href", "link",
                  "redirect", "history.back()"]
        for start in starts:
            for outgoing in (self.granted, self.ungranted):
                with self.subTest(start=start, outgoing=outgoing):
                    self.notifications.clear()
                    del self.ran[:]
                    dest = other[outgoing] + "/plain"
                    if start == "history.back()":
                        if s.url_when_settled().startswith("pindrel:"):
                            s.navigate(dest)
                        else:
                            s.execute("location.href = arguments[0]; return true;", dest)
                        self.wait_for_url(dest)
                    self.show_leaving_page(outgoing, dest)
                    if start == "app's load (WebDriver)":
                        s.navigate(dest)
                    elif start == "change_workspace":
                        self.app.to_chooser()
                        dest = "pindrel://localhost/index.html?reset=1"
                    elif start == "location.href":
                        s.execute("location.href = arguments[0]; return true;", dest)
                    elif start == "link":
                        s.click(s.find("#link"))
                    elif start == "redirect":
                        s.execute("location.href = arguments[0]; return true;",
                                  f"{outgoing}/redirect?to={dest}")
                    else:
                        s.execute("history.back(); return true;")
                    self.wait_for_url(dest)
                    self.assert_nothing_happened(f"{start} from {outgoing}")
                    self.assertIn("pagehide", self.ran, "the unload-time handlers ran")

        # The ungranted site was never granted by its unload handlers on the way to the chooser.
        s.navigate(self.ungranted + "/plain")
        self.assertEqual(s.invoke("desktop_notify", {"kind": "app", "title": "t", "body": "b"}),
                         {"error": "Command desktop_notify not allowed by ACL", "type": "string"})
        # And the granted workspace still may.
        s.navigate(self.granted + "/plain")
        self.assertEqual(s.invoke("desktop_notify", {"kind": "app", "title": "t", "body": "b"}),
                         {"ok": None})


class Navigation(unittest.TestCase):
    """Where pages may go, with a scratch default browser and mail program that record what
    they are asked to open."""

    @classmethod
    def setUpClass(cls):
        cls.pages = {"/plain": PLAIN}
        home = tempfile.mkdtemp(prefix="pindrel-e2e-")
        cls.opened_file = scratch_handler(home)
        cls.app = DrivenApp(cls.pages, PINDREL, home=home)
        cls.session = cls.app.session
        cls.port = cls.app.server.port
        cls.workspace = f"http://localhost:{cls.port}"

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def opened(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        lines = []
        while time.monotonic() < deadline:
            if os.path.exists(self.opened_file):
                with open(self.opened_file) as f:
                    lines = f.read().splitlines()
                if len(lines) >= count:
                    break
            time.sleep(0.05)
        return lines

    def page(self, body):
        path = f"/page-{len(self.pages)}"
        self.pages[path] = "<!doctype html><title>Page</title>" + body
        return self.workspace + path

    def go(self, url):
        s = self.session
        if s.url_when_settled().startswith("pindrel:"):
            s.navigate(url)
        else:
            s.execute("location.href = arguments[0]; return true;", url)
        deadline = time.monotonic() + 15
        while s.url_when_settled() != url and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(s.url_when_settled(), url)

    def stays(self, url, seconds=1.0):
        time.sleep(seconds)
        self.assertEqual(self.session.url_when_settled(), url)

    def test_navigation_table(self):
        s = self.session
        chooser = "pindrel://localhost/index.html"
        handles = len(s.window_handles())

        # A remote page never reaches the local pages: not by script, link, redirect or history.
        start = self.page(f'<a id="local" href="{chooser}">chooser</a>')
        self.go(start)
        s.execute("history.back(); return true;")
        self.stays(start)
        s.execute("location.href = arguments[0]; return true;", chooser)
        self.stays(start)
        s.click(s.find("#local"))
        self.stays(start)

        def to_local(handler):
            handler.send_response(302)
            handler.send_header("Location", chooser + "?from=redirect")
            handler.send_header("Content-Length", "0")
            handler.end_headers()

        self.pages["/to-local"] = to_local
        s.execute("location.href = arguments[0]; return true;", self.workspace + "/to-local")
        self.stays(start)

        # New windows, mail and phone links go to the desktop's handlers, when clicked; a mail
        # link carries a message only, never a file for the mail program to attach.
        links = self.page(
            '<a id="blank" target="_blank" href="https://docs.example.com/a">docs</a>'
            '<a id="mail" href="mailto:team@example.com?subject=Hi'
            '&attach=/home/u/.ssh/id_rsa">mail</a>'
            '<a id="tel" href="tel:+15550100">call</a>'
            '<a id="http" href="http://example.com/plain">plain http</a>'
            '<a id="file" href="file:///etc/passwd">file</a>'
            '<button id="open" onclick="window.open(\'https://docs.example.com/b\')">open</button>'
            '<button id="close" onclick="window.close()">close</button>')
        self.go(links)
        s.execute("window.open('https://docs.example.com/scripted'); return true;")
        for element in ("#blank", "#mail", "#tel", "#http", "#open", "#file"):
            time.sleep(1.1)  # one address a second at most
            s.click(s.find(element))
        expected = ["https://docs.example.com/a", "mailto:team@example.com?subject=Hi",
                    "tel:+15550100", "http://example.com/plain", "https://docs.example.com/b"]
        self.assertEqual(sorted(self.opened(5)), sorted(expected))
        self.stays(links, 0.5)
        self.assertEqual(len(s.window_handles()), handles, "no second window of the app")
        self.assertEqual(sorted(self.opened(5)), sorted(expected),
                         "neither a script's window.open nor a file link opens anything")

        # One click hands over one address, however many window.open() calls it makes.
        flood = self.page(
            '<button id="flood" onclick="'
            "for (let i = 0; i < 10; i++) window.open('https://flood.example.com/' + i);"
            "for (let i = 1; i < 5; i++)"
            " setTimeout(() => window.open('https://late.example.com/' + i), 150 * i);"
            '">flood</button><button id="close" onclick="window.close()">close</button>')
        self.go(flood)
        time.sleep(1.1)
        s.click(s.find("#flood"))
        time.sleep(1.5)
        self.assertEqual(self.opened(6)[5:], ["https://flood.example.com/0"])

        # window.close() from a page neither hides the window nor ends the application.
        s.click(s.find("#close"))
        time.sleep(0.5)
        self.assertTrue(self.app.xvfb.windows_named("Pindrel"), "the main window is shown")
        self.assertEqual(s.url_when_settled(), flood)
        self.assertTrue(self.app.driver.app_pids(), "the app runs on")

        # The settings window keeps to local pages; its links open in the browser.
        main = self.app.main_handle
        s.switch_to_window(s.new_window())
        settings = "pindrel://localhost/settings.html"
        self.assertEqual(s.url_when_settled(), settings)
        s.execute("location.href = arguments[0]; return true;", links)
        self.stays(settings)
        s.execute("const a = document.createElement('a'); a.id = 'out';"
                  "a.href = 'https://pindrel.app/help'; a.textContent = 'help';"
                  "document.body.append(a); return true;")
        time.sleep(1.1)
        s.click(s.find("#out"))
        self.assertEqual(self.opened(7)[6:], ["https://pindrel.app/help"])
        self.stays(settings, 0.3)
        s.switch_to_window(main)


if __name__ == "__main__":
    unittest.main()
