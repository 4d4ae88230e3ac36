"""A real window manager on an Xvfb display (xfwm4, with focus stealing prevented), and what a
test reads of the windows it manages: their ICCCM state, the active window, the server's time.

xfwm4 reparents windows into frames, so clients are found anywhere below the root."""
import os
import subprocess
import tempfile
import time

from gi.repository import Gio, GLib
from Xlib import X, Xatom
from Xlib.protocol import event as xevent

from bus import session_bus

# ICCCM WM_STATE values.
WITHDRAWN, NORMAL, ICONIC = 0, 1, 3

SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="prevent_focus_stealing" type="bool" value="true"/>
    <property name="use_compositing" type="bool" value="false"/>
  </property>
</channel>
"""


class WindowManager:
    def __init__(self, xvfb):
        self.xvfb = xvfb
        self.x = xvfb.x
        self.home = tempfile.mkdtemp(prefix="pindrel-xfwm-")
        config = os.path.join(self.home, "config")
        channel = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channel)
        with open(os.path.join(channel, "xfwm4.xml"), "w") as f:
            f.write(SETTINGS)
        # xfwm4 reads its settings from xfconfd, which the bus starts: with this test's folder.
        session_bus().call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "UpdateActivationEnvironment",
            GLib.Variant("(a{ss})", ({"XDG_CONFIG_HOME": config, "HOME": self.home},)),
            None, Gio.DBusCallFlags.NONE, -1, None)
        env = dict(os.environ, DISPLAY=xvfb.name, HOME=self.home, XDG_CONFIG_HOME=config)
        self.process = subprocess.Popen(
            ["xfwm4", "--sm-client-disable", "--compositor=off"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        check = self.x.intern_atom("_NET_SUPPORTING_WM_CHECK")
        while self.x.screen().root.get_full_property(check, Xatom.WINDOW) is None:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("xfwm4 did not start")
            time.sleep(0.05)

    def close(self):
        self.process.terminate()
        self.process.wait(10)

    def clients_named(self, title):
        """Client windows with this exact title, at any depth below the root."""
        found = []
        net_name = self.x.intern_atom("_NET_WM_NAME")
        leader_atom = self.x.intern_atom("WM_CLIENT_LEADER")

        def walk(window, depth):
            try:
                name = window.get_full_property(net_name, 0)
                text = name.value.decode() if name else window.get_wm_name()
                if text == title:
                    # GTK's client leader carries the title too; it is never shown.
                    leader = window.get_full_property(leader_atom, Xatom.WINDOW)
                    if not (leader and leader.value[0] == window.id):
                        found.append(window)
                    return
                if depth < 3:
                    for child in window.query_tree().children:
                        walk(child, depth + 1)
            except Exception:  # a window that went while we looked
                pass

        walk(self.x.screen().root, 0)
        return found

    def client(self, title, timeout=30.0):
        """The window with this title that the window manager manages (it has a WM_STATE)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            managed = [w for w in self.clients_named(title) if self.state(w) != WITHDRAWN]
            if managed:
                return managed[0]
            time.sleep(0.05)
        raise AssertionError(f"no window titled {title!r} within {timeout} s")

    def state(self, window):
        """The window's ICCCM WM_STATE, which the window manager keeps; WITHDRAWN without."""
        atom = self.x.intern_atom("WM_STATE")
        try:
            prop = window.get_full_property(atom, atom)
        except Exception:  # the window is gone
            return WITHDRAWN
        return prop.value[0] if prop else WITHDRAWN

    def wait_for_state(self, window, state, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self.state(window) != state and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.state(window)

    def startup_id(self, window):
        """The startup id or token the window was last presented with (_NET_STARTUP_ID)."""
        prop = window.get_full_property(self.x.intern_atom("_NET_STARTUP_ID"), 0)
        return prop.value.decode() if prop else ""

    def active(self):
        """The id of the window the window manager says is active, or 0."""
        prop = self.x.screen().root.get_full_property(
            self.x.intern_atom("_NET_ACTIVE_WINDOW"), Xatom.WINDOW)
        return prop.value[0] if prop and len(prop.value) else 0

    def wait_until_active(self, window, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self.active() != window.id and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.active() == window.id

    def server_time(self):
        """The X server's time now, as a property change on a window of ours reports it."""
        probe = self.x.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent,
                                                   event_mask=X.PropertyChangeMask)
        atom = self.x.intern_atom("PINDREL_TEST_TIME")
        probe.change_property(atom, Xatom.STRING, 8, b"t")
        self.x.flush()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            while self.x.pending_events():
                event = self.x.next_event()
                if event.type == X.PropertyNotify and event.window.id == probe.id:
                    probe.destroy()
                    self.x.flush()
                    return event.time
            time.sleep(0.01)
        probe.destroy()
        raise AssertionError("no PropertyNotify for the time probe")

    def focused_other_window(self, title="Other"):
        """A plain window of another program, mapped and given the focus by a click's time:
        what the user works in when a second start asks for Pindrel."""
        window = self.x.screen().root.create_window(
            100, 100, 400, 300, 0, X.CopyFromParent,
            background_pixel=self.x.screen().white_pixel,
            event_mask=X.PropertyChangeMask | X.FocusChangeMask)
        window.set_wm_name(title)
        window.change_property(self.x.intern_atom("_NET_WM_NAME"),
                               self.x.intern_atom("UTF8_STRING"), 8, title.encode())
        window.change_property(self.x.intern_atom("_NET_WM_USER_TIME"), Xatom.CARDINAL, 32,
                               [self.server_time()])
        window.map()
        self.x.flush()
        client = self.client(title)
        # As a pager asks for it (source 2): the window manager gives it the focus at once.
        message = xevent.ClientMessage(
            window=client, client_type=self.x.intern_atom("_NET_ACTIVE_WINDOW"),
            data=(32, [2, self.server_time(), 0, 0, 0]))
        self.x.screen().root.send_event(
            message, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x.flush()
        if not self.wait_until_active(client):
            raise AssertionError("the other window did not get the focus")
        # The user types in it: its latest input is newer than anything before.
        window.change_property(self.x.intern_atom("_NET_WM_USER_TIME"), Xatom.CARDINAL, 32,
                               [self.server_time()])
        self.x.flush()
        return client
