"""Runs the real pindrel executable under a private Xvfb display and looks at its windows.

The test process itself runs inside dbus-run-session (see CMakeLists.txt), so every app started
here shares one private session bus and never touches the developer's own.
"""
import http.server
import os
import shutil
import subprocess
import struct
import tempfile
import threading
import time
import zlib

from Xlib import X, XK, Xatom, Xutil, display as xdisplay, error as xerror
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

PINDREL = os.environ.get("PINDREL_EXE", "")
VERSION = os.environ.get("PINDREL_VERSION", "")


def desktop_with_tray():
    """Apps start on a desktop whose panel shows tray icons unless a test says otherwise: a
    shared test host on the session bus, when there is one."""
    if os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        from bus import TrayHost
        TrayHost.ensure()


def end_process(process, timeout=10):
    """Ends `process` as a session does (SIGTERM), or kills it after `timeout` seconds."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_for(predicate, what, timeout=15):
    """The first true answer of `predicate`, asked every 50 ms; fails the test after `timeout`
    seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"{what} did not happen")


def app_processes(app_pid, name_prefix):
    """The processes below `app_pid` (children, or further down: the engine's sandbox adds
    generations) whose command name starts with `name_prefix`."""
    tree = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
        except OSError:
            continue
        tree[int(entry)] = (int(tail.split()[1]), head.split("(", 1)[1])

    def under_app(pid):
        for _ in range(8):
            pid = tree.get(pid, (0, ""))[0]
            if pid == app_pid:
                return True
        return False
    return {pid for pid, (_, name) in tree.items()
            if name.startswith(name_prefix) and under_app(pid)}


def asan_options():
    """Leaks are not checked at exit (the toolkit keeps what it keeps); options set outside
    come after, and win."""
    return ":".join(["detect_leaks=0", *filter(None, [os.environ.get("ASAN_OPTIONS")])])


def amend_env(env, changes):
    """Sets each of `changes` in `env`; a variable given as None is removed instead."""
    for name, value in (changes or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value


def scratch_handler(home, schemes=("http", "https", "mailto", "tel")):
    """Makes the desktop's default handler for `schemes` in `home` a script that writes what it
    was handed to a file, a line each. Answers that file's path."""
    opened = os.path.join(home, "opened.txt")
    script = os.path.join(home, "scratch-handler")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
    os.chmod(script, 0o755)
    apps = os.path.join(home, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "scratch-handler.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Scratch handler\n"
                f"Exec={script} %u\nNoDisplay=true\nMimeType=" +
                "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    os.makedirs(os.path.join(home, "config"), exist_ok=True)
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" +
                "".join(f"x-scheme-handler/{s}=scratch-handler.desktop\n" for s in schemes))
    return opened


def write_png(path, width, height, pixels, alpha=True):
    """Rows of RGBA (or RGB) pixels, top to bottom, as a PNG file."""
    stride = width * (4 if alpha else 3)
    rows = b"".join(b"\0" + pixels[r * stride:(r + 1) * stride] for r in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


class Xvfb:
    def __init__(self, screen="1920x1080"):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{screen}x24", "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.x = xdisplay.Display(self.name)

    def close(self):
        self.x.close()
        self.process.terminate()
        self.process.wait(10)

    def asks_to_be_minimized(self, window):
        """Whether the window asked to be mapped minimized (ICCCM WM_HINTS, initial state
        Iconic): a window manager keeps it in the task list; with none it shows anyway."""
        hints = window.get_wm_hints()
        return bool(hints and hints.flags & Xutil.StateHint and
                    hints.initial_state == Xutil.IconicState)

    def windows_named(self, title, mapped_only=True):
        """Top-level windows with this exact title (no window manager: children of the root)."""
        found = []
        for window in self.x.screen().root.query_tree().children:
            try:
                name = window.get_full_property(self.x.intern_atom("_NET_WM_NAME"), 0)
                text = name.value.decode() if name else window.get_wm_name()
                if text != title:
                    continue
                if mapped_only and window.get_attributes().map_state != X.IsViewable:
                    continue
                found.append(window)
            except xerror.XError:
                continue  # gone while we looked
        return found

    def wait_for_window(self, title, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            windows = self.windows_named(title)
            if windows:
                return windows[0]
            time.sleep(0.05)
        raise AssertionError(f"no window titled {title!r} appeared within {timeout} s")

    def wait_until_no_window(self, title, timeout=10.0):
        """Waits until no window with this title is mapped; answers whether that happened."""
        deadline = time.monotonic() + timeout
        while self.windows_named(title) and time.monotonic() < deadline:
            time.sleep(0.05)
        return not self.windows_named(title)

    def inner_size(self, window):
        geometry = window.get_geometry()
        return geometry.width, geometry.height

    def request_close(self, window):
        """What a window manager's close button sends: WM_DELETE_WINDOW."""
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        message = xevent.ClientMessage(window=window, client_type=protocols,
                                       data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        self.x.flush()


    def root_position(self, window):
        """Where the window's top-left corner is on the screen."""
        origin = window.translate_coords(self.x.screen().root, 0, 0)
        return -origin.x, -origin.y

    def press(self, window, *keys):
        """Types one key combination into `window` as a keyboard does: X key names, modifiers
        first ("Control_L", "Shift_L", "r")."""
        x, y = self.root_position(window)
        xtest.fake_input(self.x, X.MotionNotify, x=x + 20, y=y + 20)
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        codes = [self.x.keysym_to_keycode(XK.string_to_keysym(key)) for key in keys]
        assert all(codes), f"no key for one of {keys}"
        for code in codes:
            xtest.fake_input(self.x, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.x, X.KeyRelease, code)
        self.x.sync()

    def open_menus(self):
        """The pop-up menus on the screen."""
        found = []
        for window in self.x.screen().root.query_tree().children:
            try:
                attributes = window.get_attributes()
                if (attributes.override_redirect and attributes.map_state == 2 and
                        window.get_geometry().height > 40):
                    found.append(window)
            except xerror.XError:
                continue  # gone while we looked
        return found

    def painted(self, window, timeout=30):
        """Waits until the window shows more than one colour (its page has drawn); answers
        whether it did."""
        width, height = self.inner_size(window)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pixels = window.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF).data
            if len(set(pixels[i:i + 4] for i in range(0, len(pixels), 4 * 97))) > 2:
                return True
            time.sleep(0.2)
        return False

    def open_from_chooser(self, window, host, opened, attempts=3):
        """Types `host` into the chooser's field, which has the focus once the page is there,
        and opens it, as a person does; `opened()` tells when the workspace came. Keys typed
        while the page still loads are lost, so the field is typed into again. Answers
        whether it came."""
        keys = {".": ["period"], ":": ["Shift_L", "colon"]}
        for _ in range(attempts):
            if not self.painted(window):
                return False
            self.press(window, "Control_L", "a")
            for character in host:
                self.press(window, *keys.get(character, [character]))
            self.press(window, "Return")
            deadline = time.monotonic() + 10
            while not opened() and time.monotonic() < deadline:
                time.sleep(0.1)
            if opened():
                return True
        return False

    def click(self, window, x, y, button=1):
        """A click at (x, y) inside `window`."""
        left, top = self.root_position(window)
        xtest.fake_input(self.x, X.MotionNotify, x=left + x, y=top + y)
        xtest.fake_input(self.x, X.ButtonPress, button)
        xtest.fake_input(self.x, X.ButtonRelease, button)
        self.x.sync()

    def pixel(self, window, x, y):
        """The colour (r, g, b) the window shows at (x, y) of its own area."""
        data = window.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data  # BGRX
        return data[2], data[1], data[0]

    def screenshot(self, path):
        """The whole screen (menus and dialogs included) as a PNG file."""
        screen = self.x.screen()
        width, height = screen.width_in_pixels, screen.height_in_pixels
        image = screen.root.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data  # BGRX
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        write_png(path, width, height, bytes(rgb), alpha=False)


class ReportingWorkspace:
    """A workspace on loopback HTTP: `page` at every address, and the query of each request to
    /report?… kept in order in `reports`. Its pages report what they saw by fetching there."""

    def __init__(self, page):
        self.reports = []
        workspace = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = page
                if self.path.startswith("/report?"):
                    workspace.reports.append(self.path[len("/report?"):])
                    body = b""
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class App:
    """One pindrel process with its own XDG folders."""

    def __init__(self, xvfb, args=(), home=None, extra_env=None, tray_host=True):
        if tray_host:
            desktop_with_tray()
        self.home = home or tempfile.mkdtemp(prefix="pindrel-e2e-")
        self.config = os.path.join(self.home, "config")
        env = dict(os.environ)
        env.update({
            "DISPLAY": xvfb.name,
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "NO_AT_BRIDGE": "1",
            "ASAN_OPTIONS": asan_options(),
        })
        amend_env(env, extra_env)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.started = time.monotonic()
        self.process = subprocess.Popen([PINDREL, *args], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)

    @property
    def settings_file(self):
        return os.path.join(self.config, "com.pindrel.desktop", "settings.json")

    def write_settings(self, text):
        os.makedirs(os.path.dirname(self.settings_file), exist_ok=True)
        with open(self.settings_file, "w") as f:
            f.write(text)

    def wait(self, timeout=30.0):
        try:
            self.process.wait(timeout)
        finally:
            self.stderr = self.process.stderr.read() if self.process.poll() is not None else ""
        return self.process.returncode

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        end_process(self.process, 15)

    def cleanup(self):
        self.stop()
        self.process.stderr.close()
        shutil.rmtree(self.home, ignore_errors=True)
