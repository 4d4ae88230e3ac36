"""Downloads from pages in the real engine: where they land, under which name, and which are
refused."""
import os
import stat
import tempfile
import threading
import time
import unittest

from bus import NotificationServer
from harness import PINDREL
from webdriver import DrivenApp

SCRIPT = b"#!/bin/sh\necho 'not run'\n" + bytes(range(256)) + b"\n"

# Follows a link to `url` as a click would, from whatever page the window shows; with a name,
# a link that asks for a download of that name.
FOLLOW = """
const a = document.createElement('a');
a.href = arguments[0];
if (arguments[1]) a.download = arguments[1];
document.body.appendChild(a);
a.click();
a.remove();
"""


def attachment(name, body, hold=None, asked=None):
    """A response handler that sends `body` as a download named `name`, and sets `asked`. With
    `hold`, it promises more than it sends and closes the connection once `hold` is set."""
    def answer(handler):
        if asked:
            asked.set()
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", f'attachment; filename="{name}"')
        handler.send_header("Content-Length", str(len(body) + (4096 if hold else 0)))
        handler.end_headers()
        handler.wfile.write(body)
        handler.wfile.flush()
        if hold:
            hold.wait(30)
        handler.close_connection = True
    return answer


class Downloads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.notifications = NotificationServer()
        cls.release = threading.Event()
        cls.chooser_asked = threading.Event()
        pages = {}
        # The XDG download folder, not there yet: the app makes it.
        home = tempfile.mkdtemp(prefix="pindrel-e2e-")
        os.makedirs(os.path.join(home, "config"))
        with open(os.path.join(home, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Saved files"\n')
        cls.folder = os.path.join(home, "Saved files")
        cls.app = DrivenApp(pages, PINDREL, home=home)
        cls.session, cls.server = cls.app.session, cls.app.server
        cls.workspace = f"http://localhost:{cls.server.port}"
        pages.update({
            "/app": "<!doctype html><title>Workspace</title><p>workspace</p>",
            "/evil": attachment("../evil.sh", SCRIPT),
            "/chooser": attachment("chooser.sh", SCRIPT, asked=cls.chooser_asked),
            # Past the engine's content sniffing, which waits for the first 512 bytes.
            "/broken": attachment("broken.bin", b"x" * 2048, hold=cls.release),
        })

    @classmethod
    def tearDownClass(cls):
        cls.release.set()
        cls.app.close()
        cls.notifications.close()

    def listing(self):
        try:
            return sorted(os.listdir(self.folder))
        except FileNotFoundError:
            return []

    def wait_for_listing(self, predicate, what, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            names = self.listing()
            if predicate(names):
                return names
            time.sleep(0.05)
        self.fail(f"{what}: the download folder holds {self.listing()}")

    def download(self, path):
        self.session.execute(FOLLOW, self.workspace + path, "")

    def saved(self, name):
        path = os.path.join(self.folder, name)
        with open(path, "rb") as f:
            return f.read(), os.stat(path)

    def test_downloads_end_to_end(self):
        s = self.session
        main = s.window_handles()[0]

        # Refused: a download while the main window shows the local chooser page, and one of a
        # local file from the settings window's page (the engine cannot fetch that one, so had
        # it not been refused, only its report of a failure would tell).
        self.assertEqual(s.url(), "pindrel://localhost/index.html")
        self.assertEqual(s.invoke("allow_workspace", {"origin": self.workspace}), {"ok": None})
        self.download("/chooser")
        self.assertTrue(self.chooser_asked.wait(10), "the download from the chooser page")
        settings = s.new_window()
        s.switch_to_window(settings)
        self.assertEqual(s.url(), "pindrel://localhost/settings.html")
        s.execute(FOLLOW, "logo.png", "logo.sh")
        s.switch_to_window(main)

        # From the workspace page: the server's name without its folder part, the exact bytes,
        # not executable, no partial file left. Nothing of the refused downloads is there.
        s.navigate(self.workspace + "/app")
        self.download("/evil")
        self.wait_for_listing(lambda names: names == ["evil.sh"], "the first download")
        data, first = self.saved("evil.sh")
        self.assertEqual(data, SCRIPT)
        self.assertEqual(first.st_mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH), 0)

        # The same name again: numbered, the first file untouched.
        self.download("/evil")
        self.wait_for_listing(lambda names: names == ["evil (1).sh", "evil.sh"],
                              "the second download")
        data, second = self.saved("evil (1).sh")
        self.assertEqual(data, SCRIPT)
        self.assertEqual(second.st_mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH), 0)
        data, again = self.saved("evil.sh")
        self.assertEqual((data, again.st_ino, again.st_mtime_ns),
                         (SCRIPT, first.st_ino, first.st_mtime_ns))

        # A download the server cuts short: while it runs, its name is taken and the bytes go
        # to a hidden partial file; once it ends, both are gone.
        self.download("/broken")
        running = self.wait_for_listing(
            lambda names: "broken.bin" in names and any(n.startswith(".broken.bin") for n in names),
            "the broken download under way")
        self.assertEqual([n for n in running if not n.startswith(".")],
                         ["broken.bin", "evil (1).sh", "evil.sh"])
        self.assertEqual(os.path.getsize(os.path.join(self.folder, "broken.bin")), 0)
        self.release.set()
        self.wait_for_listing(lambda names: names == ["evil (1).sh", "evil.sh"],
                              "the broken download cleaned up")

        # Nothing late from the refused downloads either.
        time.sleep(0.5)
        self.assertEqual(self.listing(), ["evil (1).sh", "evil.sh"])

        # Each download that was not refused was reported once, the refused ones not at all.
        notices = self.notifications.wait_for(3)
        time.sleep(0.5)
        self.assertEqual([(title, body) for _, title, body in self.notifications.notices()], [
            ("Download complete", "evil.sh was saved in Saved files."),
            ("Download complete", "evil (1).sh was saved in Saved files."),
            ("Download failed", "broken.bin could not be saved."),
        ], notices)



class DownloadFlood(unittest.TestCase):
    """A page that starts download after download by script: a few are saved, then one every
    few seconds; the folder and the notification area are not flooded."""

    BURST = """
for (let i = 0; i < 10; i++) setTimeout(() => {
  const a = document.createElement('a');
  a.href = '/file?' + i;
  a.download = 'drive-by.txt';
  document.body.appendChild(a);
  a.click();
}, 250 * i);
return true;
"""

    @staticmethod
    def attachment(handler):
        body = b"unasked\n"
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="drive-by.txt"')
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    @classmethod
    def setUpClass(cls):
        cls.notifications = NotificationServer()
        home = tempfile.mkdtemp(prefix="pindrel-e2e-")
        cls.folder = os.path.join(home, "Downloads")
        cls.app = DrivenApp({"/page": "<!doctype html><title>Page</title><p>x",
                             "/file": cls.attachment}, PINDREL, home=home)
        cls.site = f"http://127.0.0.1:{cls.app.server.port}"

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.notifications.close()

    def test_a_burst_of_scripted_downloads(self):
        s = self.app.session
        s.navigate(self.site + "/page")
        s.execute(self.BURST)  # ten in 2.5 s, by script alone
        time.sleep(4)
        saved = sorted(os.listdir(self.folder)) if os.path.isdir(self.folder) else []
        self.assertEqual(saved, ["drive-by (1).txt", "drive-by (2).txt", "drive-by.txt"])
        self.assertEqual([n[1] for n in self.notifications.notices()], ["Download complete"] * 3)


if __name__ == "__main__":
    unittest.main()
