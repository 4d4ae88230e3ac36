"""Pindrel as a Wayland client, on a headless weston with no X display: it shows its window and
draws the chooser, keeps the window's size and maximized state but no position (the compositor
places windows), and tries no pop-up menu of its own for the tray."""
import json
import os
import shutil
import tempfile
import time
import unittest

from bus import TrayHost, TrayItem
from harness import PINDREL, wait_for
from wayland import Screenshot, WaylandApp, Weston, faults, wayland_driver

SCREENSHOTS = os.environ.get("PINDREL_SCREENSHOTS", "")

# The chooser as its page draws it: the page's background, the card, and the accent of its
# "Open" button, as wide as the card less its padding and border.
PAGE = (0xF6, 0xF7, 0xF9)
CARD = (0xFF, 0xFF, 0xFF)
ACCENT = (0xFF, 0x54, 0x00)
BUTTON_WIDTH = 420 - 2 * 32 - 2


class Wayland(unittest.TestCase):
    def setUp(self):
        self.weston = Weston()
        self.addCleanup(self.weston.close)
        self.home = tempfile.mkdtemp(prefix="pindrel-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.state_file = os.path.join(self.home, "config", "com.pindrel.desktop",
                                       "window-state.json")

    def screenshot(self, name):
        """The screen now, kept as wayland-<name>.png under $PINDREL_SCREENSHOTS when set."""
        path = os.path.join(SCREENSHOTS or self.home, f"wayland-{name}.png")
        self.weston.screenshot(path)
        return Screenshot(path), path

    def chooser_on_screen(self, name, page=None, timeout=30):
        """Waits until the screen shows the chooser, its page area `page` (width, height) large
        if given; answers the screenshot, the page area (left, top, width, height) and where
        the button's rows run (x, y)."""
        deadline = time.monotonic() + timeout
        while True:
            shot, path = self.screenshot(name)
            runs = shot.runs(ACCENT, BUTTON_WIDTH)
            area = shot.extent(PAGE)
            if runs and area and (page is None or area[2:] == page):
                break
            if time.monotonic() > deadline:
                self.fail(f"no chooser with a page area of {page} on the screen within "
                          f"{timeout} s (page area {area}): {path}\n{self.weston.log()}")
            time.sleep(0.3)
        # Its button in the card, the card on the page: above and below the label, the rows
        # of the button begin at one x, inside white, inside the page's background.
        self.assertEqual(len({x for x, _ in runs}), 1, runs)
        self.assertGreaterEqual(max(y for _, y in runs) - min(y for _, y in runs), 20, runs)
        x, y = runs[0]
        self.assertEqual([shot.pixel(x - 16, y), shot.pixel(x + BUTTON_WIDTH + 15, y)],
                         [CARD, CARD], path)
        self.assertEqual([shot.pixel(x - 40, y), shot.pixel(x + BUTTON_WIDTH + 39, y)],
                         [PAGE, PAGE], path)
        return shot, area, (x, y)

    def saved(self):
        with open(self.state_file) as f:
            return json.load(f)["main"]

    def test_the_chooser_is_drawn_with_no_x_display(self):
        app = WaylandApp(self.weston, home=self.home)
        self.addCleanup(app.cleanup)
        self.chooser_on_screen("chooser")
        self.assertTrue(app.alive())
        # Read once it runs: until its exec, a child shows its parent's environment.
        with open(f"/proc/{app.process.pid}/environ", "rb") as f:
            env = dict(entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry)
        self.assertNotIn(b"DISPLAY", env)
        self.assertEqual(env[b"WAYLAND_DISPLAY"], self.weston.name.encode())
        app.stop()
        self.assertEqual(app.process.returncode, 0)
        self.assertEqual(faults(app.process.stderr.read()), [])
        self.assertFalse(os.path.exists(self.state_file), "nothing moved, nothing saved")

    def test_size_and_maximized_kept_without_a_position(self):
        """A file from an X11 session, with a place: the window comes up at its size, placed
        by the compositor; maximized (by WebDriver: the headless compositor has no input), the
        file keeps that size for the window's return, says maximized and drops the place; the
        next start comes up maximized."""
        os.makedirs(os.path.dirname(self.state_file))
        with open(self.state_file, "w") as f:
            json.dump({"main": {"width": 900, "height": 600, "x": 300, "y": 200,
                                "maximized": False}}, f)
        driver = wayland_driver(self.weston, self.home, PINDREL)
        self.addCleanup(driver.stop)
        session = driver.start_session()
        self.addCleanup(driver.end_app)

        _, (left, _, width, _), (button, _) = self.chooser_on_screen("restored-size",
                                                                     page=(900, 600))
        self.assertLessEqual(abs(button + BUTTON_WIDTH / 2 - (left + width / 2)), 1, "centred")
        rect = session.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (900, 600))

        session.maximize_window()
        wait_for(lambda: "x" not in self.saved() and self.saved().get("maximized"),
                 "the maximized window saved", timeout=5)
        main = self.saved()
        self.assertEqual({k: main.get(k) for k in ("width", "height", "x", "y", "maximized")},
                         {"width": 900, "height": 600, "x": None, "y": None, "maximized": True})
        # The whole width, below the panel and the title bar. Under load the compositor's
        # configure of the maximized size can come after the state the file was saved on.
        wait_for(lambda: session.window_rect()["width"] == self.weston.width,
                 "the window at the output's whole width", timeout=5)
        maximized = session.window_rect()
        self.assertEqual(maximized["width"], self.weston.width)
        self.chooser_on_screen("maximized", page=(maximized["width"], maximized["height"]))

        driver.end_app()
        session.delete()
        session = driver.start_session()
        self.chooser_on_screen("restored-maximized",
                               page=(maximized["width"], maximized["height"]))
        rect = session.window_rect()
        self.assertEqual((rect["width"], rect["height"]),
                         (maximized["width"], maximized["height"]))
        driver.end_app()
        session.delete()
        self.assertEqual({k: self.saved().get(k) for k in ("width", "height", "x", "y",
                                                           "maximized")},
                         {"width": 900, "height": 600, "x": None, "y": None, "maximized": True})
        with open(driver.log_path, errors="replace") as f:
            self.assertEqual(faults(f.read()), [])

    def test_a_host_that_asks_for_the_pop_up_menu(self):
        """A Wayland client cannot put a pop-up at a point of the screen, nor open one without
        an input event of its own: the app tries none, and its exported menu stays."""
        host = TrayHost()
        self.addCleanup(host.close)
        app = WaylandApp(self.weston, home=self.home)
        self.addCleanup(app.cleanup)
        item = TrayItem(host.next_item()[1])
        self.chooser_on_screen("before-context-menu")

        item.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", "(ii)",
                  (640, 16))
        _, (_, _, children) = item.layout()
        self.assertIn("Quit Pindrel", [props.get("label") for _, props, _ in children])
        self.chooser_on_screen("after-context-menu")
        self.assertTrue(app.alive())
        app.stop()
        self.assertEqual(app.process.returncode, 0)
        self.assertEqual(faults(app.process.stderr.read()), [])


if __name__ == "__main__":
    unittest.main()
