"""A headless Wayland desktop (weston) for the real executable, the app started on it with no X
display at all, and what a screenshot of it shows."""
import glob
import os
import re
import shutil
import subprocess
import tempfile
import time

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from harness import App, amend_env, end_process  # noqa: E402
from webdriver import FAULT_MARKS, Driver  # noqa: E402


class Weston:
    """weston on the headless backend, drawing on the CPU, with its own runtime folder (its
    socket lives there); `--debug` lets weston-screenshooter read the screen."""

    def __init__(self, width=1280, height=800):
        self.width, self.height = width, height
        self.runtime = tempfile.mkdtemp(prefix="pindrel-weston-")
        os.chmod(self.runtime, 0o700)
        self.name = "wayland-" + os.path.basename(self.runtime)
        self.log_path = os.path.join(self.runtime, "weston.log")
        env = self.env()
        env.pop("WAYLAND_DISPLAY")  # its own display, not one to nest in
        with open(self.log_path, "wb") as log:
            # No weston.ini of the user's, and the screen never blanked for idleness.
            self.process = subprocess.Popen(
                ["weston", "--backend=headless-backend.so", "--use-pixman", "--debug",
                 f"--socket={self.name}", f"--width={width}", f"--height={height}",
                 "--idle-time=0", "--no-config"],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        socket = os.path.join(self.runtime, self.name)
        deadline = time.monotonic() + 20
        while not os.path.exists(socket):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError(f"weston did not start:\n{self.log()}")
            time.sleep(0.05)

    def client_env(self):
        """What a client of this compositor changes in its environment: the display and runtime
        folder, and no X display nor forced toolkit backend to pick instead (None: unset)."""
        return {"WAYLAND_DISPLAY": self.name, "XDG_RUNTIME_DIR": self.runtime,
                "DISPLAY": None, "GDK_BACKEND": None}

    def env(self):
        """This process's environment as a client's."""
        env = dict(os.environ)
        amend_env(env, self.client_env())
        return env

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def screenshot(self, path):
        """The whole output, panel and windows, as a PNG file at `path`."""
        folder = tempfile.mkdtemp(prefix="pindrel-shot-")
        try:
            done = subprocess.run(["weston-screenshooter"], cwd=folder, env=self.env(),
                                  timeout=30, stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True)
            shots = glob.glob(os.path.join(folder, "wayland-screenshot-*.png"))
            if done.returncode != 0 or len(shots) != 1:
                raise AssertionError(f"weston-screenshooter failed ({done.returncode}): "
                                     f"{done.stderr}\n{self.log()}")
            os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
            shutil.move(shots[0], path)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def close(self):
        end_process(self.process)
        shutil.rmtree(self.runtime, ignore_errors=True)


class WaylandApp(App):
    """One pindrel process on `weston`, with its own XDG folders as harness.App makes them."""

    def __init__(self, weston, args=(), home=None, extra_env=None):
        super().__init__(weston, args, home, {**weston.client_env(), **(extra_env or {})})


def wayland_driver(weston, home, pindrel):
    """WebKitWebDriver whose sessions start pindrel on `weston`, with no X display."""
    return Driver(weston, home, pindrel, extra_env=weston.client_env())


# What GTK and GDK say on a seatless headless compositor and a private bus, whatever the app
# does: the headless backend has no keyboard, and no desktop portal answers there.
EXPECTED_COMPLAINTS = ("gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed",
                       "Failed to read portal settings")


def faults(output):
    """The lines of a process's output that tell of a fault: the toolkit's warnings and
    criticals, less the expected ones, and what a sanitizer or a crash writes."""
    marks = [mark for mark in FAULT_MARKS if mark != "CRITICAL"]
    return [line for line in output.splitlines()
            if (re.search(r"\b(Gtk|Gdk)-(WARNING|CRITICAL)\b", line) and
                not any(expected in line for expected in EXPECTED_COMPLAINTS)) or
            any(mark in line for mark in marks)]


class Screenshot:
    """A screenshot's pixels, as (r, g, b) at (x, y)."""

    def __init__(self, path):
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
        self.width, self.height = pixbuf.get_width(), pixbuf.get_height()
        channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
        data = pixbuf.get_pixels()
        self.rows = []
        for y in range(self.height):
            row = data[y * stride:y * stride + self.width * channels]
            if channels == 4:
                rgb = bytearray(self.width * 3)
                rgb[0::3], rgb[1::3], rgb[2::3] = row[0::4], row[1::4], row[2::4]
                row = bytes(rgb)
            self.rows.append(row)

    def pixel(self, x, y):
        return tuple(self.rows[y][3 * x:3 * x + 3])

    @staticmethod
    def _find(row, needle, start=0):
        """The first pixel from `start` where `needle` (whole pixels) begins; -1 if none."""
        at = row.find(needle, 3 * start)
        while at >= 0 and at % 3:
            at = row.find(needle, at + 1)
        return at // 3 if at >= 0 else -1

    def extent(self, colour):
        """(left, top, width, height) of the pixels of exactly `colour`; None if there is
        none."""
        needle = bytes(colour)
        left = right = top = bottom = None
        for y, row in enumerate(self.rows):
            first = self._find(row, needle)
            if first < 0:
                continue
            at = row.rfind(needle)
            while at % 3:
                at = row.rfind(needle, 0, at - 1 + len(needle))
            last = at // 3
            left = first if left is None else min(left, first)
            right = last if right is None else max(right, last)
            top = y if top is None else top
            bottom = y
        if top is None:
            return None
        return left, top, right - left + 1, bottom - top + 1

    def runs(self, colour, length):
        """(x, y) of each run of exactly `length` pixels of `colour`, no more, on a row."""
        needle = bytes(colour) * length
        found = []
        for y, row in enumerate(self.rows):
            x = self._find(row, needle)
            while x >= 0:
                before = x > 0 and self.pixel(x - 1, y) == tuple(colour)
                after = x + length < self.width and self.pixel(x + length, y) == tuple(colour)
                if not before and not after:
                    found.append((x, y))
                x = self._find(row, needle, x + 1)
        return found
