"""What reaches the notification server is short, well-formed plain text: titles cut to 256
characters, bodies to 2,048, control characters other than line feed dropped, and the body
escaped for a server that reads markup in it, as that server says, even after it is replaced."""
import json
import os
import subprocess
import tempfile
import time
import unittest

from bus import NOTIFICATIONS, NotificationServer, wait_for_name
from harness import PINDREL
from webdriver import DrivenApp

MARKUP = "body body-markup"
PLAIN = "body"

# A notification server that takes its time to tell its capabilities.
SLOW_SERVER = '''
from dbusmock.templates import notification_daemon
from dbusmock.templates.notification_daemon import BUS_NAME, MAIN_OBJ, MAIN_IFACE, SYSTEM_BUS


def load(mock, parameters):
    notification_daemon.load(mock, parameters)
    caps = parameters["capabilities"].split()
    mock.AddMethod(MAIN_IFACE, "GetCapabilities", "", "as",
                   f"import time\\ntime.sleep(2)\\nret = {caps!r}")
'''

# The title: markup stays as it is, a control does not count, and the cut falls just after
# two multi-byte characters.
TITLE = "\x07<b>&" + "T" * 250 + "é😀" + "x" * 44
TITLE_SENT = "<b>&" + "T" * 250 + "é😀"
BODY = '<a href="https://x">link</a> & <b>\x01\x1b[0m\r\ttab\nline\x7f\u0085end'
BODY_ESCAPED = "&lt;a href=&quot;https://x&quot;&gt;link&lt;/a&gt; &amp; &lt;b&gt;[0mtab\nlineend"
BODY_PLAIN = '<a href="https://x">link</a> & <b>[0mtab\nlineend'

# The page's own notice through the Notification API, once the page is allowed to show one.
PAGE = r"""<!doctype html><title>Workspace</title>
<script>
function notify() {
  Notification.requestPermission().then((p) => {
    document.title = p;
    if (p === 'granted')
      new Notification('W'.repeat(255) + '\u00e9' + 'W'.repeat(44),
                       {body: '<i>web</i> & "q"\u0007\ttab\nline'});
  });
}
</script>
<button onclick="notify()">Notify</button>"""


class Server(NotificationServer):
    """python3-dbusmock's notification daemon (or `template`) with these capabilities."""

    def __init__(self, capabilities, template="notification_daemon"):
        self.capabilities, self.template = capabilities, template
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", template,
             "--parameters", json.dumps({"capabilities": capabilities})],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_name(NOTIFICATIONS)


class NoticeText(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="pindrel-e2e-")
        cls.slow_template = os.path.join(cls.folder.name, "slow_notification_daemon.py")
        with open(cls.slow_template, "w") as f:
            f.write(SLOW_SERVER)
        cls.notifications = Server(MARKUP)
        cls.app = DrivenApp({"/app": PAGE}, PINDREL)
        cls.session, cls.server = cls.app.session, cls.app.server
        # Everything the local page does comes first: a workspace page cannot go back to it.
        workspace = f"http://localhost:{cls.server.port}"
        s = cls.session
        assert s.invoke("allow_workspace", {"origin": workspace}) == {"ok": None}
        s.navigate(workspace + "/app?source=desktop")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.notifications.close()
        cls.folder.cleanup()

    def serve(self, capabilities, template="notification_daemon"):
        """Replaces the notification server unless it already is this one; either way it has
        seen no notice yet."""
        current = self.notifications
        if (current.capabilities, current.template) == (capabilities, template):
            current.clear()
        else:
            # A new server is not called here: the app's question must be the first it hears.
            current.close()
            type(self).notifications = Server(capabilities, template)

    def notify(self, title, body):
        self.assertEqual(self.session.invoke("desktop_notify",
                                             {"kind": "messages", "title": title, "body": body}),
                         {"ok": None})

    def test_app_notices(self):
        self.serve(MARKUP)
        self.notify(TITLE, BODY)
        # Cut before escaping: 2,048 characters as the user will read them.
        self.notify("", "&" * 2047 + "😀" + "&")
        self.assertEqual(self.notifications.wait_for(2),
                         [("Pindrel", TITLE_SENT, BODY_ESCAPED),
                          ("Pindrel", "", "&amp;" * 2047 + "😀")])

    def test_web_notification_api(self):
        self.serve(MARKUP)
        self.session.execute("document.title = 'asking'")
        self.session.click(self.session.find("button"))
        deadline = time.monotonic() + 10
        while self.session.title() == "asking" and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.session.title(), "granted")
        self.assertEqual(self.notifications.wait_for(1),
                         [("Pindrel", "W" * 255 + "é",
                           "&lt;i&gt;web&lt;/i&gt; &amp; &quot;q&quot;tab\nline")])

    def test_a_replaced_server_is_asked_again(self):
        # No markup: the body goes as it is, still plain text.
        self.serve(PLAIN)
        self.notify(TITLE, BODY)
        self.assertEqual(self.notifications.wait_for(1), [("Pindrel", TITLE_SENT, BODY_PLAIN)])

        # A server that reads markup replaces it and is slow to say so: the notice waits for
        # the answer instead of going out as the old server wanted it.
        self.serve(MARKUP, self.slow_template)
        self.notify(TITLE, BODY)
        self.assertEqual(self.notifications.wait_for(1, timeout=15),
                         [("Pindrel", TITLE_SENT, BODY_ESCAPED)])

        self.serve(PLAIN)
        self.notify("t", "<i>&</i>")
        self.assertEqual(self.notifications.wait_for(1), [("Pindrel", "t", "<i>&</i>")])


if __name__ == "__main__":
    unittest.main()
