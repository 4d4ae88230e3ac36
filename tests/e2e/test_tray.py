"""The tray icon as a StatusNotifierItem seen by a host on the bus, and its menu."""
import time
import unittest

from Xlib import X

from bus import TrayHost, TrayItem
from harness import App, Xvfb


class Tray(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.close)

    def start(self, *args, tray_host=True):
        app = App(self.xvfb, args, tray_host=tray_host)
        self.addCleanup(app.cleanup)
        return app

    def host(self):
        host = TrayHost()
        self.addCleanup(host.close)
        return host

    def popups(self):
        """Mapped override-redirect windows at least 50 pixels wide: pop-up menus."""
        found = []
        for window in self.xvfb.x.screen().root.query_tree().children:
            attributes = window.get_attributes()
            if (attributes.map_state == X.IsViewable and attributes.override_redirect and
                    window.get_geometry().width >= 50):
                found.append(window.id)
        return found

    def wait_gone(self, title):
        self.assertTrue(self.xvfb.wait_until_no_window(title), f"{title} is hidden")

    def test_item_menu_and_actions(self):
        host = self.host()
        app = self.start()
        window = self.xvfb.wait_for_window("Pindrel")
        _, service = host.next_item()
        item = TrayItem(service)
        self.assertEqual(item.property("Id"), "main")
        self.assertEqual(item.property("Title"), "Pindrel")
        self.assertEqual(item.property("ToolTip")[2], "Pindrel")
        self.assertFalse(item.property("ItemIsMenu"))
        self.assertEqual(item.property("Menu"), "/MenuBar")
        sizes = [(w, h) for w, h, data in item.property("IconPixmap") if len(data) == w * h * 4]
        self.assertIn((32, 32), sizes)

        _, (root, _, children) = item.layout()
        self.assertEqual(root, 0)
        entries = [(props.get("label"), props.get("type"), props.get("enabled"))
                   for _, props, _ in children]
        self.assertEqual(entries, [("Open Pindrel", None, True), ("Settings\u2026", None, True),
                                   ("Check for updates", None, True), (None, "separator", None),
                                   ("Quit Pindrel", None, True)])
        ids = {props.get("label"): menu_id for menu_id, props, _ in children}

        # A left click (Activate) brings the hidden window back.
        self.xvfb.request_close(window)
        self.wait_gone("Pindrel")
        item.activate()
        self.xvfb.wait_for_window("Pindrel")

        # "Settings…" opens one settings window, however often it is chosen.
        item.click(ids["Settings\u2026"])
        settings = self.xvfb.wait_for_window("Pindrel settings")
        self.assertEqual(self.xvfb.inner_size(settings), (460, 680))
        item.click(ids["Settings\u2026"])
        time.sleep(0.5)
        self.assertEqual(len(self.xvfb.windows_named("Pindrel settings", mapped_only=False)), 1)

        # "Open Pindrel" too.
        self.xvfb.request_close(self.xvfb.wait_for_window("Pindrel"))
        self.wait_gone("Pindrel")
        item.click(ids["Open Pindrel"])
        self.xvfb.wait_for_window("Pindrel")

        # A host that asks the item for its menu (ContextMenu) gets it as a pop-up.
        popups = self.popups()
        item.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", "(ii)",
                  (100, 100))
        deadline = time.monotonic() + 10
        while self.popups() == popups and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreater(len(self.popups()), len(popups))

        item.click(ids["Quit Pindrel"])
        self.assertEqual(app.wait(15), 0)

    def test_a_huge_activation_token_changes_nothing(self):
        """Any peer on the bus may provide a token; one of megabytes would make the X server
        refuse the window's property, and the toolkit end the program."""
        host = self.host()
        app = self.start()
        _, service = host.next_item()
        window = self.xvfb.wait_for_window("Pindrel")
        self.xvfb.request_close(window)
        self.wait_gone("Pindrel")
        item = TrayItem(service)
        item.call("/StatusNotifierItem", "org.kde.StatusNotifierItem",
                  "ProvideXdgActivationToken", "(s)", ("A" * 20_000_000,))
        item.activate()
        self.xvfb.wait_for_window("Pindrel")
        time.sleep(1)
        self.assertTrue(app.alive())

    def test_registers_when_a_watcher_appears_later(self):
        app = self.start("--minimized", tray_host=False)
        # No tray yet: started minimized, the window is in the task list rather than hidden.
        window = self.xvfb.wait_for_window("Pindrel")
        self.assertTrue(self.xvfb.asks_to_be_minimized(window))
        time.sleep(1)
        self.assertTrue(app.alive())
        host = self.host()
        _, service = host.next_item()
        self.assertEqual(TrayItem(service).property("Id"), "main")
        TrayItem(service).activate()
        window = self.xvfb.wait_for_window("Pindrel")
        # Closed with a tray shown, the window hides to it.
        self.xvfb.request_close(window)
        self.wait_gone("Pindrel")


if __name__ == "__main__":
    unittest.main()
