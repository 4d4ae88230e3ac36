"""Downloads from pages in the real engine: where they land, under which name, and which are
refused."""
import os
import stat
import tempfile
import threading
import time
import unittest

from bus import NotificationServer
from harness import PINDREL, wait_for
from webdriver import DrivenApp

SCRIPT = b"#!/bin/sh\necho 'not run'\n" + bytes(range(256)) + b"\n"

# Puts a link to `url` on whatever page the window shows; with a name, a link that asks for a
# download of that name.
LINK = """
const a = document.createElement('a');
a.href = arguments[0];
a.id = 'followed';
a.textContent = 'the link';
a.style = 'display:block;position:fixed;left:0;top:0;width:300px;height:60px;z-index:99';
if (arguments[1]) a.download = arguments[1];
document.body.appendChild(a);
"""

# What a page's script does with such a link: the same as a click, without a person.
SCRIPTED = LINK + "a.click(); a.remove();"


def follow(session, url, name=""):
    """Follows a link to `url` with a real click, as the user does."""
    session.execute(LINK, url, name)
    session.click(session.find("#followed"))
    session.execute("document.getElementById('followed').remove()")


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
        follow(self.session, self.workspace + path)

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
        follow(s, "logo.png", "logo.sh")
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
    """One click whose handler starts download after download (by timers: of links clicked
    all at once the engine keeps only the last): a few are saved, then one every few seconds;
    the folder and the notification area are not flooded."""

    PAGE = """<!doctype html><title>Page</title>
<button id=burst style="width:300px;height:60px">burst</button>
<script>
document.getElementById('burst').onclick = () => {
  for (let i = 0; i < 10; i++) setTimeout(() => {
    const a = document.createElement('a');
    a.href = '/file?' + i;
    a.download = 'drive-by.txt';
    document.body.appendChild(a);
    a.click();
  }, 60 * i);
};
</script>"""

    @classmethod
    def setUpClass(cls):
        cls.notifications = NotificationServer()
        home = tempfile.mkdtemp(prefix="pindrel-e2e-")
        cls.folder = os.path.join(home, "Downloads")
        cls.app = DrivenApp({"/page": cls.PAGE, "/file": attachment("drive-by.txt", b"unasked\n")},
                            PINDREL, home=home)
        cls.site = f"http://127.0.0.1:{cls.app.server.port}"

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.notifications.close()

    def test_a_burst_of_downloads_from_one_click(self):
        s = self.app.session
        self.assertEqual(s.invoke("allow_workspace", {"origin": self.site}), {"ok": None})
        s.navigate(self.site + "/page")
        s.click(s.find("#burst"))  # ten within 0.6 s of one click
        time.sleep(4)
        saved = sorted(os.listdir(self.folder)) if os.path.isdir(self.folder) else []
        self.assertEqual(saved, ["drive-by (1).txt", "drive-by (2).txt", "drive-by.txt"])
        self.assertEqual([n[1] for n in self.notifications.notices()], ["Download complete"] * 3)


class DownloadsFollowAPerson(unittest.TestCase):
    """Only a real click in a frame of the workspace saves a file: a page's own click(), a
    click long gone, a click in another site's frame (even on a link to the workspace) save
    nothing."""

    asked = set()  # the files the server was asked for

    @classmethod
    def attachment(cls, handler):
        name = handler.path.split("?", 1)[1]
        cls.asked.add(name)
        attachment(f"{name}.txt", name.encode() + b"\n")(handler)

    @classmethod
    def setUpClass(cls):
        cls.notifications = NotificationServer()
        home = tempfile.mkdtemp(prefix="pindrel-e2e-")
        cls.folder = os.path.join(home, "Downloads")
        pages = {}
        cls.app = DrivenApp(pages, PINDREL, home=home)
        port = cls.app.server.port
        # Two origins of one server: the workspace, and another site it shows in a frame.
        cls.workspace = f"http://localhost:{port}"
        cls.other = f"http://127.0.0.1:{port}"

        def redirect(handler):
            handler.send_response(302)
            handler.send_header("Location", cls.other + "/file?redirected")
            handler.end_headers()

        pages.update({
            "/file": cls.attachment,
            "/redirect": redirect,
            "/app": f"""<!doctype html><title>Workspace</title>
<button id=later style="width:300px;height:60px">later</button>
<iframe id=frame src="{cls.other}/frame" style="width:400px;height:200px"></iframe>
<p><a id=menu href="/file?menu">a file</a>
<iframe id=own-frame src="/inner" style="width:400px;height:100px"></iframe>
<script>
document.getElementById('later').onclick = () => setTimeout(() => {{
  const a = document.createElement('a');
  a.href = '/file?timer';
  a.download = '';
  document.body.appendChild(a);
  a.click();
}}, 2500);
</script>""",
            "/inner": """<!doctype html><title>Workspace frame</title>
<a id=inner href="/file?inner" download style="display:block;width:300px;height:60px">a file</a>""",
            "/frame": f"""<!doctype html><title>Other site</title>
<a id=to-workspace href="{cls.workspace}/file?framed" download
   style="display:block;width:300px;height:60px">to the workspace</a>
<a id=menu-to-workspace href="{cls.workspace}/file?framed-menu">also to the workspace</a>""",
        })
        grant = cls.app.session.invoke("allow_workspace", {"origin": cls.workspace})
        assert grant == {"ok": None}, grant

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.notifications.close()

    def listing(self):
        return sorted(os.listdir(self.folder)) if os.path.isdir(self.folder) else []

    def wait_for(self, name, timeout=20.0):
        deadline = time.monotonic() + timeout
        while name not in self.listing() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(name, self.listing())

    def test_clicked_downloads_save_and_scripted_ones_do_not(self):
        s = self.app.session
        s.navigate(self.workspace + "/app")

        # Refused: the page's own click() of a download link, and of a link to a download;
        s.execute(SCRIPTED, self.workspace + "/file?scripted", "")
        s.execute(SCRIPTED, self.workspace + "/file?scripted-named", "named.txt")
        # a download a timer starts long after a real click on the page;
        s.click(s.find("#later"))
        # in the other site's frame, a real click on its link to the workspace's file, and
        # that frame's own click() of one.
        s.switch_to_frame(s.find("#frame"))
        s.click(s.find("#to-workspace"))
        s.execute(SCRIPTED, self.workspace + "/file?frame-scripted", "")
        s.switch_to_parent_frame()
        time.sleep(3.5)  # the timer's download has come and gone by now
        # The frame's link reached the server: its download was refused, not lost on the way.
        self.assertIn("framed", self.asked)

        # Saved: a real click on a download link, on a link the server redirects to a file, and
        # on a download link in the workspace's own frame.
        follow(s, self.workspace + "/file?clicked", "")
        self.wait_for("clicked.txt")
        follow(s, self.workspace + "/redirect")
        self.wait_for("redirected.txt")
        s.switch_to_frame(s.find("#own-frame"))
        s.click(s.find("#inner"))
        s.switch_to_parent_frame()
        self.wait_for("inner.txt")
        time.sleep(0.5)
        self.assertEqual(self.listing(), ["clicked.txt", "inner.txt", "redirected.txt"])
        with open(os.path.join(self.folder, "clicked.txt"), "rb") as f:
            self.assertEqual(f.read(), b"clicked\n")
        self.notifications.wait_for(3)
        time.sleep(0.5)
        self.assertEqual([title for _, title, _ in self.notifications.notices()],
                         ["Download complete"] * 3)

    def download_from_menu(self, x, y):
        """Right-clicks the link at (x, y) of the page and chooses Download Linked File, the
        second of the four rows the menu has for a link."""
        xvfb = self.app.xvfb
        xvfb.click(self.window, int(x), int(y), button=3)
        menu = wait_for(self.app.xvfb.open_menus, "the context menu")[0]
        time.sleep(0.3)  # a menu ignores the release of the click that opened it for a moment
        xvfb.click(menu, 40, menu.get_geometry().height * 3 // 8)
        wait_for(lambda: not self.app.xvfb.open_menus(), "the menu to close after the click", timeout=5)

    def test_download_linked_file_from_the_context_menu(self):
        s = self.app.session
        s.navigate(self.workspace + "/app")
        time.sleep(5)  # the next turn of the download rate limit, after the other test's saves
        self.window = self.app.xvfb.wait_for_window("Pindrel")
        where = "const r = document.querySelector(arguments[0]).getBoundingClientRect();" \
                "return [r.left, r.top]"
        # The other site's frame: its link to the workspace's file is not saved from the menu
        # either.
        left, top = s.execute(where, "#frame")
        s.switch_to_frame(s.find("#frame"))
        inner_left, inner_top = s.execute(where, "#menu-to-workspace")
        s.switch_to_parent_frame()
        self.download_from_menu(left + inner_left + 5, top + inner_top + 5)
        # The workspace's own link is.
        left, top = s.execute(where, "#menu")
        self.download_from_menu(left + 5, top + 5)
        self.wait_for("menu.txt")
        time.sleep(0.5)
        self.assertNotIn("framed-menu.txt", self.listing())


if __name__ == "__main__":
    unittest.main()
