"""Who may call what, in the real engine: every command name from local, granted and ungranted
pages in the main and settings windows. (Pages of the service domain need its DNS name and TLS;
the in-process matrix covers them with the same registry.)"""
import time
import unittest

from harness import PINDREL
from webdriver import DrivenApp, WebDriverError

ARGS = {
    "allow_workspace": {"origin": "https://other.example.com"},
    "check_for_updates": {},
    "desktop_notify": {"kind": "app", "title": "t", "body": "b"},
    "get_settings": {},
    "install_update": {},
    "pending_update_version": {},
    "set_setting": {"key": "notify_app", "value": True},
    "SET_SETTING": {},
    "get_setting": {},
    # Last: these two navigate or close the calling window.
    "change_workspace": {},
    "close_settings": {},
}
LOCAL = ["allow_workspace", "change_workspace", "check_for_updates", "close_settings",
         "get_settings", "set_setting"]
WORKSPACE = ["desktop_notify", "install_update", "pending_update_version"]


class PermissionMatrix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        pages = {}
        cls.app = DrivenApp(pages, PINDREL)
        cls.session = cls.app.session
        port = cls.app.server.port
        cls.granted = f"http://localhost:{port}/app?source=desktop"
        cls.ungranted = f"http://127.0.0.1:{port}/app"
        pages["/app"] = "<!doctype html><title>Workspace</title>"

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def row(self, where, allowed):
        window = where.rsplit(" ", 1)[1]
        for command, args in ARGS.items():
            with self.subTest(page=where, command=command):
                ends_page = (command, window) in (("change_workspace", "main"),
                                                  ("close_settings", "settings"))
                if command in allowed and ends_page:
                    self.check_effect(command)
                    continue
                result = self.session.invoke(command, args)
                if command in allowed:
                    self.assertIn("ok", result)
                else:
                    self.assertEqual(result, {"error": f"Command {command} not allowed by ACL",
                                              "type": "string"})

    def check_effect(self, command):
        """Run from the window they act on, these end the calling page: their effect shows
        that they ran."""
        s = self.session
        handles = len(s.window_handles())
        try:
            s.execute("window.pindrel.invoke(arguments[0], {}); return true;", command)
        except WebDriverError:
            pass  # the window may go before the driver has read the script's answer
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                if command == "close_settings" and len(s.window_handles()) == handles - 1:
                    return
                if command == "change_workspace" and s.url().endswith("index.html?reset=1"):
                    return
            except WebDriverError:
                pass
            time.sleep(0.05)
        self.fail(f"{command} had no effect")

    def test_matrix(self):
        s = self.session
        self.assertEqual(s.invoke("allow_workspace", {"origin": self.granted.split("/app")[0]}),
                         {"ok": None})
        s.navigate(self.granted)
        self.row("granted page in main", WORKSPACE)
        s.navigate(self.ungranted)
        self.row("ungranted page in main", [])
        self.app.to_chooser()
        self.row("local page in main", LOCAL + WORKSPACE)

        main = self.app.main_handle
        s.switch_to_window(s.new_window())
        self.assertEqual(s.url(), "pindrel://localhost/settings.html")
        # The settings window shows local pages only: a web page is refused there.
        s.execute("location.href = arguments[0]; return true;", self.granted)
        time.sleep(1)
        self.assertEqual(s.url(), "pindrel://localhost/settings.html")
        self.row("local page in settings", LOCAL)
        s.switch_to_window(main)


if __name__ == "__main__":
    unittest.main()
