"""Peers on the private session bus that the tests run in: a notification server (python3-dbusmock)
and calls to inspect it."""
import subprocess
import sys
import time

from gi.repository import Gio, GLib

NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"


def session_bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def wait_for_name(name, timeout=15.0):
    bus = session_bus()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner",
                              GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, -1, None)
        if owner.unpack()[0]:
            return
        time.sleep(0.05)
    raise RuntimeError(f"{name} did not appear on the bus")


class NotificationServer:
    """python3-dbusmock's notification daemon; records every Notify call."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_name(NOTIFICATIONS)

    def notices(self):
        """(app name, title, body) of each Notify call so far."""
        calls = session_bus().call_sync(NOTIFICATIONS, NOTIFICATIONS_PATH,
                                        "org.freedesktop.DBus.Mock", "GetMethodCalls",
                                        GLib.Variant("(s)", ("Notify",)), None,
                                        Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        return [(args[0], args[3], args[4]) for _, args in calls]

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

    def close(self):
        self.process.terminate()
        self.process.wait(10)
