"""The Debian package as a user gets it: unpacked into a scratch root, the app started from its
desktop entry's Exec line under Xvfb shows its window with the entry's WM class, and its page
bridge works (the chooser opens a loopback workspace whose page calls a command).

Usage: dbus-run-session -- python3 test_installed.py <root>"""

import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import ReportingWorkspace, Xvfb  # noqa: E402

ROOT = ""

# The workspace's page reports whether the app's bridge reached it and what a command answered.
WORKSPACE_PAGE = b"""<!doctype html><title>Workspace</title><script>
const report = (what) => fetch("/report?" + what);
if (window.pindrel && typeof window.pindrel.invoke === "function")
  window.pindrel.invoke("pending_update_version").then(
    (v) => report("bridge=yes&answer=" + encodeURIComponent(JSON.stringify(v))),
    (e) => report("bridge=refused&error=" + encodeURIComponent(String(e))));
else report("bridge=no");
</script>"""


def desktop_entry(path):
    keys = {}
    with open(path) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                keys[key] = value
    return keys


class InstalledPackage(unittest.TestCase):
    def setUp(self):
        self.entry = desktop_entry(
            os.path.join(ROOT, "usr/share/applications/com.pindrel.desktop.desktop"))
        self.home = tempfile.mkdtemp(prefix="pindrel-installed-")
        self.xvfb = Xvfb()
        self.workspace = ReportingWorkspace(WORKSPACE_PAGE)
        self.app = None

    def tearDown(self):
        if self.app and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        self.workspace.close()
        self.xvfb.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def test_layout(self):
        usr = os.path.join(ROOT, "usr")
        self.assertFalse(os.path.exists(os.path.join(usr, "local")), "nothing under /usr/local")
        for path in ("bin/pindrel", "lib/pindrel/web-extensions/libpindrel-bridge.so",
                     "share/metainfo/com.pindrel.desktop.metainfo.xml",
                     "share/icons/hicolor/16x16/apps/com.pindrel.desktop.png",
                     "share/icons/hicolor/256x256/apps/com.pindrel.desktop.png",
                     "share/doc/pindrel-desktop/copyright"):
            self.assertTrue(os.path.isfile(os.path.join(usr, path)), path)
        self.assertEqual(self.entry["Exec"], "pindrel")
        self.assertEqual(self.entry["Icon"], "com.pindrel.desktop")

    def test_started_from_its_entry_it_shows_its_window_and_its_bridge_works(self):
        env = dict(os.environ)
        env.update({
            "PATH": os.path.join(ROOT, "usr/bin") + os.pathsep + env.get("PATH", ""),
            "DISPLAY": self.xvfb.name,
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "NO_AT_BRIDGE": "1",
        })
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        # As a launcher does: the Exec line split into words, the program found on PATH.
        words = shlex.split(self.entry["Exec"])
        self.app = subprocess.Popen(words, env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        window = self.xvfb.wait_for_window("Pindrel", timeout=60)
        self.assertEqual(window.get_wm_class()[1], self.entry["StartupWMClass"],
                         "the launcher matches the window to its entry")

        reports = self.workspace.reports
        self.xvfb.open_from_chooser(window, f"127.0.0.1:{self.workspace.port}", lambda: reports)
        if not reports:
            shot = os.path.join(tempfile.gettempdir(), "pindrel-installed-chooser.png")
            self.xvfb.screenshot(shot)
            print("the screen then:", shot)
        self.assertEqual(reports, ["bridge=yes&answer=null"])

        self.app.send_signal(signal.SIGTERM)
        self.assertEqual(self.app.wait(15), 0)


if __name__ == "__main__":
    ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
