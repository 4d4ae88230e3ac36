"""The main window remembers its size and place across starts in window-state.json, and is
centred when no monitor shows the place it had (a smaller screen on the next start). Moved and
resized as a window manager does it, by configuring the X window (Xvfb runs no window manager)."""
import json
import os
import random
import shutil
import signal
import tempfile
import time
import unittest

from harness import App, ReportingWorkspace, Xvfb, wait_for


class WindowState(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="pindrel-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.state_file = os.path.join(self.home, "config", "com.pindrel.desktop",
                                       "window-state.json")

    def start(self, xvfb):
        app = App(xvfb, home=self.home)
        self.addCleanup(app.cleanup)
        return app, xvfb.wait_for_window("Pindrel")

    def display(self, screen="1920x1080"):
        xvfb = Xvfb(screen)
        self.addCleanup(xvfb.close)
        return xvfb

    def placed(self, xvfb, window):
        geometry = window.get_geometry()
        return (*xvfb.root_position(window), geometry.width, geometry.height)

    def saved(self):
        with open(self.state_file) as f:
            return json.load(f)["main"]

    def test_kept_across_starts_and_centred_when_off_screen(self):
        xvfb = self.display()
        app, window = self.start(xvfb)
        self.assertEqual(self.placed(xvfb, window), ((1920 - 1280) // 2, (1080 - 820) // 2,
                                                      1280, 820), "the first start: centred")
        time.sleep(1.5)
        self.assertFalse(os.path.exists(self.state_file), "nothing written while nothing moved")
        # The user drags it, then resizes it, in many small steps as a window manager reports.
        for step in range(10):
            window.configure(x=100 + step * 40, y=50 + step * 10)
            xvfb.x.sync()
            time.sleep(0.02)
        window.configure(width=1000, height=700)
        xvfb.x.sync()
        expected = {"x": 460, "y": 140, "width": 1000, "height": 700, "maximized": False}
        wait_for(lambda: os.path.exists(self.state_file) and
                 {k: self.saved().get(k) for k in expected} == expected,
                 "the new place saved within a second or so", timeout=5)
        app.stop()
        self.assertEqual(app.process.returncode, 0)

        app, window = self.start(xvfb)
        self.assertEqual(self.placed(xvfb, window), (460, 140, 1000, 700), "restored")
        app.stop()

        # A smaller screen shows nothing of the place it had: the window comes up centred.
        small = self.display("1024x768")
        state = json.load(open(self.state_file))
        state["main"].update({"x": 1500, "y": 900})
        with open(self.state_file, "w") as f:
            json.dump(state, f)
        app, window = self.start(small)
        self.assertEqual(self.placed(small, window), ((1024 - 1000) // 2, (768 - 700) // 2,
                                                       1000, 700), "centred, its size kept")

    def test_a_size_larger_than_the_screen_is_fitted_to_it(self):
        """The largest size the file may hold, on a 1920x1080 screen: the window fits the
        screen instead of taking 16384x16384 pixels (and their memory)."""
        os.makedirs(os.path.dirname(self.state_file))
        with open(self.state_file, "w") as f:
            json.dump({"main": {"width": 16384, "height": 16384, "x": 0, "y": 0}}, f)
        xvfb = self.display()
        app, window = self.start(xvfb)
        self.assertEqual(self.placed(xvfb, window), (0, 0, 1920, 1080))
        app.stop()
        self.assertEqual(app.process.returncode, 0)

    def test_unreadable_content_means_the_first_start(self):
        os.makedirs(os.path.dirname(self.state_file))
        for content in ["", "{", "[1, 2]", '{"main": {"width": "wide", "x": null}}', "\0" * 64]:
            with self.subTest(content=content):
                with open(self.state_file, "w") as f:
                    f.write(content)
                xvfb = self.display()
                app, window = self.start(xvfb)
                self.assertEqual(self.placed(xvfb, window),
                                 ((1920 - 1280) // 2, (1080 - 820) // 2, 1280, 820))
                app.stop()
                self.assertEqual(app.process.returncode, 0)

    def test_huge_and_endless_files_start_like_none(self):
        """A 400 MiB window-state.json and a settings.json that is a link to /proc/self/pagemap
        (it never ends) are invalid files: the app starts with the defaults, as soon as with no
        files, and leaves both as they were."""
        xvfb = self.display()

        def start_time():
            started = time.monotonic()
            app, window = self.start(xvfb)
            elapsed = time.monotonic() - started
            self.assertEqual(self.placed(xvfb, window), ((1920 - 1280) // 2, (1080 - 820) // 2,
                                                          1280, 820), "the first start's place")
            app.stop()
            self.assertEqual(app.process.returncode, 0)
            return elapsed

        without = start_time()
        folder = os.path.dirname(self.state_file)
        os.makedirs(folder, exist_ok=True)
        with open(self.state_file, "w") as f:
            f.write('{"main": {"width": 1000, "height": 700, "x": 10, "y": 10}}')
            f.truncate(400 << 20)
        settings = os.path.join(folder, "settings.json")
        os.symlink("/proc/self/pagemap", settings)
        with_files = start_time()
        print(f"started in {without:.2f} s without the files, {with_files:.2f} s with them")
        self.assertLess(with_files, without + 3)
        self.assertEqual(os.path.getsize(self.state_file), 400 << 20)
        self.assertEqual(os.readlink(settings), "/proc/self/pagemap")

    def test_killed_while_saving(self):
        """Killed at any moment while the window moves: the next start finds the old or the new
        file whole, and tidies what the killed write left."""
        xvfb = self.display()
        rng = random.Random(14)
        folder = os.path.dirname(self.state_file)
        for run in range(8):
            app, window = self.start(xvfb)
            deadline = time.monotonic() + rng.uniform(1.0, 2.5)
            step = 0
            while time.monotonic() < deadline:
                step += 1
                window.configure(x=50 + step % 300, y=40 + step % 200, width=1000 + step % 100)
                xvfb.x.sync()
                time.sleep(0.005)
            app.process.send_signal(signal.SIGKILL)
            app.process.wait()
            if os.path.exists(self.state_file):
                main = self.saved()  # whole JSON, or this fails
                self.assertGreaterEqual(main["width"], 1000, f"run {run}")
        app, window = self.start(xvfb)
        wait_for(lambda: not [name for name in os.listdir(folder) if name.startswith(".")],
                 "the killed writes' temporary files gone at the next start")
        self.assertTrue(os.path.exists(self.state_file))
        self.assertEqual(self.placed(xvfb, window)[:2], (self.saved()["x"], self.saved()["y"]))


class PageMadeGeometry(unittest.TestCase):
    def test_a_page_neither_moves_nor_resizes_the_window(self):
        """window.resizeTo() and moveTo() are the user's window, not the page's: a workspace
        page that calls them at load and on timers (no WebDriver here: the engine obeys them
        only in views that automation controls) leaves the window where it is, and nothing of
        it reaches window-state.json."""
        workspace = ReportingWorkspace(
            b"<!doctype html><title>Page</title><p>page<script>"
            b"const moves = ['window.resizeTo(1000, 700)', 'window.moveTo(100, 100)',"
            b" 'window.resizeBy(-200, -100)', 'window.moveBy(50, 50)'];"
            b"moves.forEach((m) => new Function(m)());"
            b"let round = 0; const again = setInterval(() => {"
            b"  moves.forEach((m) => new Function(m)());"
            b"  if (++round === 5) { clearInterval(again); fetch('/report?moved'); }"
            b"}, 100);</script>")
        self.addCleanup(workspace.close)
        xvfb = Xvfb()
        self.addCleanup(xvfb.close)
        app = App(xvfb)
        self.addCleanup(app.cleanup)
        window = xvfb.wait_for_window("Pindrel")

        def placed():
            geometry = window.get_geometry()
            return (*xvfb.root_position(window), geometry.width, geometry.height)
        before = placed()
        host = f"127.0.0.1:{workspace.port}"
        self.assertTrue(xvfb.open_from_chooser(window, host, lambda: workspace.reports),
                        "the workspace page ran its moves")
        time.sleep(1.5)
        self.assertEqual(placed(), before)
        state = os.path.join(app.config, "com.pindrel.desktop", "window-state.json")
        self.assertFalse(os.path.exists(state), "the page's geometry was saved")


if __name__ == "__main__":
    unittest.main()
