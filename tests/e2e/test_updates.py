"""The real executable updating itself from a signed feed on loopback HTTPS: it finds 9.9.9,
downloads and verifies a signed script installer, says so, and hands over to the installer once
its window is hidden. A package signed with another key is refused."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from bus import NotificationServer, TrayHost, TrayItem
from harness import App, Xvfb

UPDATES = os.environ.get("PINDREL_TEST_UPDATES", "")
PORT = os.environ.get("PINDREL_TEST_UPDATE_PORT", "")
HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "update_server.py")


# As the release pipeline signs: the trusted comment names the release and its platform key.
RELEASE = "version:9.9.9 target:linux-x86_64"


def signature_of(path, secret_key, trusted_comment):
    subprocess.run(["minisign", "-S", "-s", secret_key, "-m", path, "-t", trusted_comment],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


class UpdateFeed:
    """The build's feed on loopback, a display, a notification server and a tray host."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pindrel-feed-")
        self.record = os.path.join(self.root, "installer-ran")
        os.makedirs(os.path.join(self.root, "downloads"))
        self.server = subprocess.Popen(
            ["/usr/bin/python3", SERVER, "--pki", os.path.join(UPDATES, "pki"), "--root", self.root,
             "--port", PORT], stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_server)
        self.assertEqual(self.server.stdout.readline().strip(), PORT)
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.close)
        self.notifications = NotificationServer()
        self.addCleanup(self.notifications.close)
        self.host = TrayHost()
        self.addCleanup(self.host.close)

    def stop_server(self):
        self.server.terminate()
        self.server.wait(10)
        self.server.stdout.close()

    def publish(self, secret_key, trusted_comment=RELEASE):
        """An installer script that records its arguments, and the manifest offering it."""
        installer = os.path.join(self.root, "downloads", "installer.sh")
        with open(installer, "w") as f:
            f.write("#!/bin/sh\ngrep -E '^Sig(Ign|Blk):' /proc/self/status > " + self.record +
                    ".signals\nprintf '%s\\n' \"$@\" > " + self.record + "\n")
        manifest = {"version": "v9.9.9", "notes": "Faster.", "pub_date": "2026-12-13T10:00:00Z",
                    "platforms": {"linux-x86_64": {
                        "url": f"https://127.0.0.1:{PORT}/downloads/installer.sh",
                        "signature": signature_of(installer, secret_key, trusted_comment)}}}
        with open(os.path.join(self.root, "downloads", "latest.json"), "w") as f:
            json.dump(manifest, f)

    def start_hidden(self, *more_arguments, home=None, extra_env=None):
        """The app started at login: its window hidden, its tray item there."""
        app = App(self.xvfb, ["--minimized", *more_arguments], home=home, extra_env=extra_env)
        self.addCleanup(app.cleanup)
        _, service = self.host.next_item()
        item = TrayItem(service)
        self.assertEqual(self.xvfb.windows_named("Pindrel"), [])
        return app, item

    def update_entry(self, item):
        _, (_, _, children) = item.layout()
        for menu_id, props, _ in children:
            if menu_id == self.update_id:
                return props.get("label"), props.get("enabled", True)
        return None

    def click_check(self, item):
        _, (_, _, children) = item.layout()
        self.update_id = next(menu_id for menu_id, props, _ in children
                              if props.get("label") == "Check for updates")
        item.click(self.update_id)



class Updates(UpdateFeed, unittest.TestCase):
    def test_finds_verifies_announces_and_installs(self):
        self.publish(os.path.join(UPDATES, "update.key"))
        # Words the installer would act on itself are not handed on to it.
        app, item = self.start_hidden("/D=/tmp/pindrel-elsewhere", "/S", "/NCRC")
        self.click_check(item)
        self.assertEqual(self.notifications.wait_for(1, timeout=20),
                         [("Pindrel", "Pindrel 9.9.9 is ready",
                           "Installing now. Windows will ask for admin confirmation.")])
        self.assertEqual(self.update_entry(item), ("Restart to update (v9.9.9)", True))
        # About 8 seconds later the installer takes over and the app ends with 0.
        self.assertEqual(app.wait(30), 0, app.stderr)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.record) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(self.record) as f:
            self.assertEqual(f.read().splitlines(), ["/P", "/UPDATE", "/R", "/ARGS", "--minimized"])
        # The installer starts with no signal blocked and SIGPIPE not ignored, as the app's
        # own process has it (GIO ignores it there).
        with open(self.record + ".signals") as f:
            masks = dict(line.split(":") for line in f.read().splitlines())
        self.assertEqual(int(masks["SigBlk"], 16), 0)
        self.assertEqual(int(masks["SigIgn"], 16) & (1 << (13 - 1)), 0, "SIGPIPE is ignored")

        with open(os.path.join(UPDATES, "pki", "requests.log")) as f:
            requests = [json.loads(line) for line in f]
        feed = [r for r in requests if r["path"] == "/downloads/latest.json"][-1]
        package = [r for r in requests if r["path"] == "/downloads/installer.sh"][-1]
        self.assertEqual(feed["accept"], "application/json")
        self.assertEqual(package["accept"], "application/octet-stream")
        self.assertRegex(feed["user_agent"], r"^pindrel-updater/\d+\.\d+\.\d+")

    def test_a_package_signed_with_another_key_or_as_another_release_is_refused(self):
        stranger = tempfile.mkdtemp(prefix="pindrel-stranger-")
        self.addCleanup(shutil.rmtree, stranger, True)
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(stranger, "k.pub"), "-s",
                        os.path.join(stranger, "k.key")], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        key = os.path.join(UPDATES, "update.key")
        # The manifest offers 9.9.9 each time; the feed needs no key to say so.
        cases = [("another key", os.path.join(stranger, "k.key"), RELEASE),
                 ("an old release relabelled", key, "version:0.0.1 target:linux-x86_64"),
                 ("a signature that names no release", key, "pindrel test package")]
        for why, secret_key, trusted_comment in cases:
            with self.subTest(why=why):
                self.refused(secret_key, trusted_comment)

    def refused(self, secret_key, trusted_comment):
        self.publish(secret_key, trusted_comment)
        app, item = self.start_hidden()
        self.click_check(item)
        self.assertEqual(self.notifications.wait_for(1, timeout=20),
                         [("Pindrel", "Could not check for updates",
                           "Check your internet connection and try again.")])
        deadline = time.monotonic() + 5
        while self.update_entry(item) != ("Check for updates", True) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.update_entry(item), ("Check for updates", True))
        time.sleep(1)
        self.assertTrue(app.alive())
        self.assertFalse(os.path.exists(self.record))
        app.cleanup()
        self.notifications.clear()


class ThroughTheDesktopsProxy(UpdateFeed, unittest.TestCase):
    """The proxy set in the desktop's settings (GNOME's, here kept in a keyfile of the app's own
    configuration folder) carries the feed and the package, as it carries the web view's pages:
    a proxy no *_proxy variable names, which libcurl alone would never use."""

    def test_the_feed_and_the_package_go_through_it(self):
        home = tempfile.mkdtemp(prefix="pindrel-e2e-")
        tunnels = os.path.join(home, "tunnels.log")
        proxy = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "connect_proxy.py"),
                                  tunnels], stdout=subprocess.PIPE, text=True)
        self.addCleanup(proxy.wait, 10)
        self.addCleanup(proxy.terminate)
        proxy_port = proxy.stdout.readline().strip()
        self.assertTrue(proxy_port.isdigit(), "the proxy did not start")
        settings = os.path.join(home, "config", "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                    f"[system/proxy/https]\nhost='127.0.0.1'\nport={proxy_port}\n")
        self.publish(os.path.join(UPDATES, "update.key"))
        # A GNOME session: GIO then takes the proxy from GNOME's settings.
        environment = {"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"}
        for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                     "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"):
            environment[name] = ""
        app, item = self.start_hidden(home=home, extra_env=environment)
        self.click_check(item)
        self.assertEqual(self.notifications.wait_for(1, timeout=20),
                         [("Pindrel", "Pindrel 9.9.9 is ready",
                           "Installing now. Windows will ask for admin confirmation.")])
        with open(tunnels) as f:
            self.assertEqual(f.read().splitlines(), [f"CONNECT 127.0.0.1:{PORT}"] * 2,
                             "the feed, then the package")


if __name__ == "__main__":
    unittest.main()
