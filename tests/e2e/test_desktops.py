"""The app on a display with a real window manager (xfwm4, focus stealing prevented): what the
close button does with and without a tray host, and a second start that takes the focus from
another program's window with the desktop's startup id or activation token."""
import os
import select
import subprocess
import time
import unittest

from bus import TrayHost, TrayItem
from harness import App, Xvfb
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

    def test_a_start_minimized_without_a_tray_host_is_minimized(self):
        self.start("--minimized", tray_host=False)
        window = self.wm.client("Pindrel")
        self.assertEqual(self.wm.wait_for_state(window, ICONIC), ICONIC)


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
                self.screenshot(f"xfwm4-second-start-{number}.png")


if __name__ == "__main__":
    unittest.main()
