"""Peers on the private session bus that the tests run in: a notification server (python3-dbusmock)
and calls to inspect it."""
import atexit
import os
import select
import subprocess
import sys
import time

from gi.repository import Gio, GLib

NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"


def session_bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def has_owner(name):
    return session_bus().call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner",
                                   GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE,
                                   -1, None).unpack()[0]


def wait_for_name(name, timeout=15.0, present=True):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if has_owner(name) == present:
            return
        time.sleep(0.05)
    raise RuntimeError(f"{name} did not {'appear on' if present else 'leave'} the bus")


class NotificationServer:
    """python3-dbusmock's notification daemon; records every Notify call."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_name(NOTIFICATIONS)

    def calls(self, method):
        """The arguments of each call of `method` so far."""
        calls = session_bus().call_sync(NOTIFICATIONS, NOTIFICATIONS_PATH,
                                        "org.freedesktop.DBus.Mock", "GetMethodCalls",
                                        GLib.Variant("(s)", (method,)), None,
                                        Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        return [args for _, args in calls]

    def notices(self):
        """(app name, title, body) of each Notify call so far."""
        return [(args[0], args[3], args[4]) for args in self.calls("Notify")]

    def hints(self):
        """The hints of each Notify call so far."""
        return [args[6] for args in self.calls("Notify")]

    def clear(self):
        session_bus().call_sync(NOTIFICATIONS, NOTIFICATIONS_PATH, "org.freedesktop.DBus.Mock",
                                "ClearCalls", None, None, Gio.DBusCallFlags.NONE, -1, None)

    def wait_for(self, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            notices = self.notices()
            if len(notices) >= count:
                return notices
            time.sleep(0.05)
        return self.notices()

    def notify_calls(self):
        """The arguments of each Notify call so far."""
        return self.calls("Notify")

    def closed_ids(self):
        """The ids of the CloseNotification calls so far."""
        return [args[0] for args in self.calls("CloseNotification")]

    def last_id(self):
        """The id the server gave its latest notice. Ids count up from 1 over the server's life:
        the next one, drawn by a notice of our own, tells. Clears the record of calls."""
        drawn = session_bus().call_sync(
            NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS, "Notify",
            GLib.Variant("(susssasa{sv}i)", ("probe", 0, "", "", "", [], {}, -1)),
            None, Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        self.clear()
        return drawn - 1

    def click(self, notice_id, action="default"):
        """The user clicks the notice: the server says which action was invoked."""
        session_bus().call_sync(
            NOTIFICATIONS, NOTIFICATIONS_PATH, "org.freedesktop.DBus.Mock", "EmitSignal",
            GLib.Variant("(sssav)", (NOTIFICATIONS, "ActionInvoked", "us",
                                     [GLib.Variant("u", notice_id), GLib.Variant("s", action)])),
            None, Gio.DBusCallFlags.NONE, -1, None)

    def close(self):
        self.process.terminate()
        self.process.wait(10)


WATCHER = "org.kde.StatusNotifierWatcher"


class TrayHost:
    """The test StatusNotifierWatcher, and calls on the items that register with it.

    Apps run on a desktop whose panel shows tray icons unless a test says otherwise: the
    harness starts a shared host for them (ensure()). A test that makes a host of its own
    replaces the shared one while it lives. `hosted=False` gives a watcher with no host (see
    sni_watcher.py)."""

    shared = None

    def __init__(self, hosted=True):
        if TrayHost.shared is not None and TrayHost.shared is not self:
            TrayHost.shared.close()
        watcher = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_watcher.py")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", watcher, *([] if hosted else ["--no-host"])],
            stdout=subprocess.PIPE)
        self.pending = b""
        assert self.line(20.0) == "ready"
        wait_for_name(WATCHER)

    @classmethod
    def ensure(cls):
        """A host for apps that expect one, unless a watcher is on the bus already."""
        if cls.shared is None and not has_owner(WATCHER):
            cls.shared = TrayHost()
            atexit.register(cls.shared.close)

    def line(self, timeout):
        """The watcher's next line, or None after `timeout` seconds. Read from the pipe itself:
        a line that came with the one before must not wait for more output."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode().strip()

    def next_item(self, timeout=20.0):
        """(sender, service) of the next item to register."""
        line = self.line(timeout)
        if line is None:
            raise AssertionError("no tray item registered")
        _, sender, service = line.split()
        return sender, service

    def close(self):
        if TrayHost.shared is self:
            TrayHost.shared = None
        if self.process.stdout.closed:
            return
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()
        wait_for_name(WATCHER, present=False)


class TrayItem:
    def __init__(self, service):
        self.service = service
        self.bus = session_bus()

    def call(self, path, interface, method, signature=None, args=None):
        params = GLib.Variant(signature, args) if signature else None
        return self.bus.call_sync(self.service, path, interface, method, params, None,
                                  Gio.DBusCallFlags.NONE, 10000, None).unpack()

    def property(self, name):
        return self.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         "(ss)", ("org.kde.StatusNotifierItem", name))[0]

    def activate(self):
        self.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "(ii)", (0, 0))

    def layout(self):
        return self.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", "(iias)",
                         (0, -1, []))

    def click(self, menu_id):
        self.call("/MenuBar", "com.canonical.dbusmenu", "Event", "(isvu)",
                  (menu_id, "clicked", GLib.Variant("s", ""), 0))
