"""The app on a display with a real window manager (xfwm4, focus stealing prevented): what the
close button does with and without a tray host, and a second start that takes the focus from
another program's window with the desktop's startup id or activation token."""
import os
import select
import subprocess
import time
import unittest

from gi.repository import Gio, GLib

from bus import NOTIFICATIONS, NOTIFICATIONS_PATH, NotificationServer, TrayHost, TrayItem, \
    session_bus
from harness import PINDREL, App, Xvfb, wait_for
from webdriver import DrivenApp
from window_manager import ICONIC, NORMAL, WITHDRAWN, WindowManager


class WindowManagerDesktop:
    """A fresh display with xfwm4 for each test."""

    def setUp(self):
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.close)
        self.wm = WindowManager(self.xvfb)
        self.addCleanup(self.wm.close)

    def screenshot(self, name):
        shots = os.environ.get("PINDREL_SCREENSHOTS")
        if shots:
            os.makedirs(shots, exist_ok=True)
            self.xvfb.screenshot(os.path.join(shots, name))

    def start(self, *args, **kwargs):
        app = App(self.xvfb, args, **kwargs)
        self.addCleanup(app.cleanup)
        return app


class CloseButton(WindowManagerDesktop, unittest.TestCase):
    def test_minimizes_without_a_tray_host_and_hides_to_one(self):
        self.start(tray_host=False)  # a desktop with no tray: no watcher on the bus
        window = self.wm.client("Pindrel")
        self.assertEqual(self.wm.wait_for_state(window, NORMAL), NORMAL)
        self.screenshot("xfwm4-shown.png")
        self.xvfb.request_close(window)
        self.assertEqual(self.wm.wait_for_state(window, ICONIC), ICONIC,
                         "minimized: the task list still has it")

        host = TrayHost()  # a panel with a tray comes
        self.addCleanup(host.close)
        _, service = host.next_item()
        TrayItem(service).activate()
        self.assertEqual(self.wm.wait_for_state(window, NORMAL), NORMAL)
        self.assertTrue(self.wm.wait_until_active(window), "the tray's click gives the focus")
        self.xvfb.request_close(window)
        self.assertEqual(self.wm.wait_for_state(window, WITHDRAWN), WITHDRAWN, "hidden to the tray")

        host.close()  # the tray goes: the hidden window comes back to the task list
        self.assertEqual(self.wm.wait_for_state(window, ICONIC), ICONIC)

    def test_a_start_minimized_without_a_tray_host_is_minimized_until_one_comes(self):
        self.start("--minimized", tray_host=False)
        window = self.wm.client("Pindrel")
        self.assertEqual(self.wm.wait_for_state(window, ICONIC), ICONIC)
        # The panel starts after the app at login: its tray takes the window.
        host = TrayHost()
        self.addCleanup(host.close)
        host.next_item()
        self.assertEqual(self.wm.wait_for_state(window, WITHDRAWN), WITHDRAWN)


class SecondStart(WindowManagerDesktop, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.monitor = subprocess.Popen(
            ["stdbuf", "-oL", "dbus-monitor", "--session",
             "type='method_call',interface='org.freedesktop.Application',member='Activate'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.seen = ""
        self.addCleanup(self.monitor.stdout.close)
        self.addCleanup(self.monitor.wait, 10)
        self.addCleanup(self.monitor.terminate)

    def monitored(self, until, timeout=10.0):
        """What the bus monitor printed since last asked, up to `until` (or `timeout`)."""
        deadline = time.monotonic() + timeout
        while until not in self.seen and time.monotonic() < deadline:
            ready, _, _ = select.select([self.monitor.stdout], [], [], 0.1)
            if ready:
                self.seen += os.read(self.monitor.stdout.fileno(), 65536).decode()
        seen, self.seen = self.seen, ""
        return seen

    def test_takes_the_focus_with_the_desktops_startup_id_or_token(self):
        first = self.start()
        window = self.wm.client("Pindrel")
        self.assertEqual(self.wm.wait_for_state(window, NORMAL), NORMAL)
        # The user worked in it before going to another program: its last input is older than
        # that program's, so only the time of the new request may bring it to the front.
        self.xvfb.click(window, 300, 300)
        time.sleep(0.3)
        startup_id = f"pindrel-test-launch_TIME{self.wm.server_time()}"
        for number, (variable, value, key) in enumerate([
                ("DESKTOP_STARTUP_ID", startup_id, "desktop-startup-id"),
                ("XDG_ACTIVATION_TOKEN", "pindrel-test-token", "activation-token")]):
            with self.subTest(variable=variable):
                other = self.wm.focused_other_window(f"Other {number}")
                self.assertEqual(self.wm.active(), other.id)
                second = App(self.xvfb, home=first.home, extra_env={variable: value})
                self.addCleanup(second.cleanup)
                self.assertEqual(second.wait(30), 0, "handed over")
                seen = self.monitored(value)
                self.assertIn(f'string "{key}"', seen)
                self.assertIn(f'string "{value}"', seen)
                self.assertTrue(self.wm.wait_until_active(window),
                                "the window is active after the second start")
                self.assertEqual(self.wm.startup_id(window), value, "presented with it")
                self.screenshot(f"xfwm4-second-start-{number}.png")


class NoticeClicks(unittest.TestCase):
    """A click on a workspace's notice, with the activation token the notification server sends
    before it (freedesktop notifications 1.2), brings the hidden window to the front; for a
    notice of the web Notification API the page's onclick runs (it calls the loopback server)."""

    def setUp(self):
        self.notifications = NotificationServer()
        self.addCleanup(self.notifications.close)
        self.onclick_calls = []

        def clicked(handler):
            self.onclick_calls.append(handler.path)
            handler.send_response(204)
            handler.end_headers()

        page = ('<!doctype html><title>Workspace</title><button onclick="'
                "Notification.requestPermission().then((p) => { document.title = p;"
                " new Notification('Web title').onclick = () => fetch('/clicked'); })"
                '">Allow</button>')
        self.app = DrivenApp({"/app": page, "/clicked": clicked}, PINDREL)
        self.addCleanup(self.app.close)
        self.wm = WindowManager(self.app.xvfb)
        self.addCleanup(self.wm.close)

    def click_notice(self, notice, token):
        for name, signature, values in (("ActivationToken", "us", [GLib.Variant("u", notice),
                                                                   GLib.Variant("s", token)]),
                                        ("ActionInvoked", "us", [GLib.Variant("u", notice),
                                                                 GLib.Variant("s", "default")])):
            session_bus().call_sync(
                NOTIFICATIONS, NOTIFICATIONS_PATH, "org.freedesktop.DBus.Mock", "EmitSignal",
                GLib.Variant("(sssav)", (NOTIFICATIONS, name, signature, values)),
                None, Gio.DBusCallFlags.NONE, -1, None)

    def test_a_click_brings_the_hidden_window_to_the_front(self):
        s = self.app.session
        workspace = f"http://localhost:{self.app.server.port}"
        self.assertEqual(s.invoke("allow_workspace", {"origin": workspace}), {"ok": None})
        s.navigate(workspace + "/app?source=desktop")
        s.click(s.find("button"))
        wait_for(lambda: s.title() == "granted", "the notice permission")
        self.assertEqual(len(self.notifications.wait_for(1)), 1)
        web = self.notifications.last_id()
        self.assertEqual(s.invoke("desktop_notify", {"kind": "messages", "title": "t",
                                                     "body": "b"}), {"ok": None})
        wait_for(self.notifications.notify_calls, "the workspace's notice")
        workspace_notice = self.notifications.last_id()

        window = self.wm.client("Pindrel")
        for number, notice in enumerate((web, workspace_notice)):
            with self.subTest(notice=notice):
                self.app.xvfb.request_close(window)
                self.assertEqual(self.wm.wait_for_state(window, WITHDRAWN), WITHDRAWN)
                self.wm.focused_other_window(f"Other {number}")
                self.click_notice(notice, f"pindrel-test-token-{number}")
                self.assertEqual(self.wm.wait_for_state(window, NORMAL), NORMAL)
                self.assertTrue(self.wm.wait_until_active(window), "the click gives the focus")
                self.assertEqual(self.wm.startup_id(window), f"pindrel-test-token-{number}")
        wait_for(lambda: self.onclick_calls == ["/clicked"], "the page's onclick", timeout=5)


if __name__ == "__main__":
    unittest.main()
