"""Start minimized, second starts and the single instance, on the real executable."""
import os
import socket
import subprocess
import tempfile
import time
import unittest

from Xlib import X

from harness import PINDREL, App, Xvfb, wait_for
from bus import wait_for_name


def webkit_processes(home):
    """WebKit processes started for the app whose HOME is `home` (other tests run beside)."""
    count = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKit"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"HOME={home}".encode() in f.read().split(b"\0"):
                    count += 1
        except OSError:
            continue
    return count


def wait_until_running(app):
    """The bus name is taken before the toolkit and the engine are loaded: the app runs its
    loop (and ends cleanly on SIGTERM) once its window has a web process."""
    wait_for(lambda: webkit_processes(app.home) > 0, "the app's web process", timeout=30)


class MapWatcher:
    """Records every window named Pindrel that gets mapped, from now on."""

    def __init__(self, xvfb):
        self.xvfb = xvfb
        self.x = xvfb.x
        self.x.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.x.sync()
        self.mapped = []

    def poll(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while self.x.pending_events():
                event = self.x.next_event()
                if event.type == X.MapNotify:
                    try:
                        name = event.window.get_wm_name()
                    except Exception:
                        name = None
                    self.mapped.append((time.monotonic(), name))
            time.sleep(0.01)
        return [name for _, name in self.mapped]


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.close)

    def start(self, *args, settings=None, home=None):
        app = App(self.xvfb, args, home=home)
        if settings:
            app.write_settings(settings)
        self.addCleanup(app.cleanup)
        return app

    def test_start_minimized_maps_nothing_until_a_second_start(self):
        watcher = MapWatcher(self.xvfb)
        first = self.start("--minimized")
        wait_for_name("com.pindrel.desktop")
        wait_until_running(first)
        self.assertNotIn("Pindrel", watcher.poll(3.0), "no window appears, not even briefly")
        self.assertTrue(first.alive())

        processes = webkit_processes(first.home)
        started = time.monotonic()
        # The dynamic loader lists what it loads: a second start hands over before the toolkit
        # and the web engine are loaded at all.
        loaded = os.path.join(first.home, "loaded")
        second = App(self.xvfb, ["--minimized"], home=first.home,
                     extra_env={"LD_DEBUG": "libs", "LD_DEBUG_OUTPUT": loaded})
        self.assertEqual(second.wait(15), 0)
        exited = time.monotonic()
        with open(f"{loaded}.{second.process.pid}") as f:
            libraries = f.read()
        self.assertIn("libgio-2.0.so", libraries)
        for heavy in ("libgtk-3.so", "libwebkit2gtk-4.1.so", "libpindrel-desktop.so"):
            self.assertNotIn(heavy, libraries)
        shown_at = None
        deadline = time.monotonic() + 15
        while shown_at is None and time.monotonic() < deadline:
            watcher.poll(0.05)
            shown_at = next((t for t, name in watcher.mapped if name == "Pindrel"), None)
        self.assertIsNotNone(shown_at, "the first instance shows its window")
        self.assertGreater(processes, 0)
        self.assertEqual(webkit_processes(first.home), processes,
                         "the second start spawned no web process")
        window = self.xvfb.wait_for_window("Pindrel")
        self.assertEqual(self.xvfb.inner_size(window), (1280, 820))
        print(f"\nsecond start: exit after {1000 * (exited - started):.0f} ms, "
              f"window shown after {1000 * (shown_at - started):.0f} ms")

    def test_minimized_needs_the_setting_and_the_exact_flag(self):
        cases = [
            (("--minimized",), '{"start_minimized": false}', True),
            ((), None, True),
            (("--Minimized",), None, True),
            (("--minimized=1",), None, True),
            (("--minimized",), None, False),
        ]
        for args, settings, shown in cases:
            with self.subTest(args=args, settings=settings):
                watcher = MapWatcher(self.xvfb)
                app = self.start(*args, settings=settings)
                wait_for_name("com.pindrel.desktop")
                wait_until_running(app)
                names = watcher.poll(3.0 if not shown else 0.0)
                if shown:
                    self.xvfb.wait_for_window("Pindrel")
                else:
                    self.assertNotIn("Pindrel", names)
                app.stop()
                self.assertEqual(app.process.returncode, 0)
                # The bus name goes with the process; the next case starts a new first instance.
                time.sleep(0.2)

    def test_close_to_tray_keeps_running_and_a_second_start_brings_it_back(self):
        first = self.start()
        window = self.xvfb.wait_for_window("Pindrel")
        self.xvfb.request_close(window)
        self.assertTrue(self.xvfb.wait_until_no_window("Pindrel"), "the window is hidden")
        self.assertTrue(first.alive())
        second = App(self.xvfb, [], home=first.home)
        self.assertEqual(second.wait(15), 0)
        self.xvfb.wait_for_window("Pindrel", timeout=15)
        self.assertFalse(os.path.exists(first.settings_file))


class NameHeldByAnotherProgram(unittest.TestCase):
    """Another program of the same user holds the application's name and answers Activate:
    a start hands nothing over to it, says so, and runs alone."""

    def test_a_start_runs_alone_and_says_why(self):
        holder = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "name_holder.py")],
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait, 10)
        self.addCleanup(holder.terminate)
        self.assertEqual(holder.stdout.readline().strip(), "ready")
        xvfb = Xvfb()
        self.addCleanup(xvfb.close)
        app = App(xvfb)
        self.addCleanup(app.cleanup)
        xvfb.wait_for_window("Pindrel", timeout=30)
        time.sleep(1)
        self.assertTrue(app.alive())
        app.stop()
        self.assertIn("pindrel: the application's name on the session bus is held by another "
                      "program (/usr/bin/python3", app.process.stderr.read())
        holder.terminate()
        self.assertEqual(holder.communicate(timeout=10)[0], "", "it was asked nothing")


class NoSessionBus(unittest.TestCase):
    """A session whose bus is gone (a stale address): each start runs alone and says why."""

    def test_each_start_runs_alone_and_says_why(self):
        scratch = tempfile.mkdtemp(prefix="pindrel-nobus-")
        dead = os.path.join(scratch, "bus")
        with socket.socket(socket.AF_UNIX) as listener:
            listener.bind(dead)  # closed at once: nobody listens there
        for address in [f"unix:path={dead}", f"unix:path={scratch}/gone/bus"]:
            with self.subTest(address=address):
                xvfb = Xvfb()
                self.addCleanup(xvfb.close)
                before = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
                os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
                try:
                    first = App(xvfb, tray_host=False)
                    self.addCleanup(first.cleanup)
                    xvfb.wait_for_window("Pindrel")
                    second = App(xvfb, home=first.home, tray_host=False)
                    self.addCleanup(second.cleanup)
                finally:
                    os.environ["DBUS_SESSION_BUS_ADDRESS"] = before
                deadline = time.monotonic() + 30
                while len(xvfb.windows_named("Pindrel")) < 2 and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(len(xvfb.windows_named("Pindrel")), 2, "two windows, one each")
                time.sleep(2)  # the pages' processes are up: neither start has ended
                for app in (first, second):
                    self.assertTrue(app.alive())
                    app.stop()
                    self.assertIn("pindrel: no session bus (", app.process.stderr.read())


if __name__ == "__main__":
    unittest.main()
