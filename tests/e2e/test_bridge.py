"""The page bridge in the real engine: WebDriver drives pindrel's own windows."""
import unittest

from harness import PINDREL, VERSION
from webdriver import DrivenApp


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        pages = {}
        cls.app = DrivenApp(pages, PINDREL)
        cls.session, cls.server = cls.app.session, cls.app.server
        # The workspace on localhost; a frame inside it on 127.0.0.1, another origin.
        cls.workspace = f"http://localhost:{cls.server.port}"
        cls.frame = f"http://127.0.0.1:{cls.server.port}/frame"
        pages.update({
            "/app": f'<!doctype html><title>Workspace</title><iframe src="{cls.frame}"></iframe>',
            "/frame": "<!doctype html><title>Frame</title><p>frame</p>",
            "/other": "<!doctype html><title>Other</title>",
        })

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def refused(self, command):
        return {"error": f"Command {command} not allowed by ACL", "type": "string"}

    def test_bridge_end_to_end(self):
        s = self.session
        self.assertEqual(s.url(), "pindrel://localhost/index.html")
        self.assertEqual(s.title(), "Pindrel")

        # The chooser page grants the workspace origin; local pages reach the settings commands.
        self.assertEqual(s.invoke("allow_workspace", {"origin": self.workspace}), {"ok": None})
        self.assertEqual(s.invoke("allow_workspace", {"origin": "https://acme"}),
                         {"error": "not a workspace address", "type": "string"})
        view = s.execute_async("const done = arguments[0];"
                               "window.pindrel.invoke('get_settings', {x: 1})"
                               ".then((v) => done(JSON.stringify(v)), done);")
        self.assertEqual(view, '{"start_minimized":true,"close_to_tray":true,"notifications":true,'
                               '"notify_messages":true,"notify_calls":true,"notify_app":true,'
                               '"notify_updates":true,"start_at_login":false,'
                               f'"version":"{VERSION}"}}')
        # The local page origin serves the packaged files only, each with its content type.
        served = s.execute_async(
            "const done = arguments[0];"
            "Promise.all(['index.html', 'settings.html', 'logo.png', 'nope.html', '../main.cpp']"
            ".map((p) => fetch(p).then((r) => [p, r.status, r.headers.get('content-type')])))"
            ".then(done, (e) => done(String(e)));")
        self.assertEqual(served, [["index.html", 200, "text/html; charset=utf-8"],
                                  ["settings.html", 200, "text/html; charset=utf-8"],
                                  ["logo.png", 200, "image/png"],
                                  ["nope.html", 404, "text/plain; charset=utf-8"],
                                  ["../main.cpp", 404, "text/plain; charset=utf-8"]])
        self.assertTrue(s.execute("return window.isSecureContext"))
        self.assertEqual(s.invoke("SET_SETTING"), self.refused("SET_SETTING"))
        # A long name crosses as its first 256 characters.
        self.assertEqual(s.invoke("\u00e9" * 300), self.refused("\u00e9" * 256))
        # Arguments over 1 MiB stay in the page; who may call comes first.
        big = {"key": "notify_app", "value": False, "pad": "x" * (1 << 20)}
        self.assertEqual(s.invoke("set_setting", big),
                         {"error": "invalid args for command `set_setting`: larger than 1 MiB",
                          "type": "string"})
        self.assertEqual(s.invoke("set_setting", {"key": "notify_app"}),
                         {"error": "command set_setting missing required key value",
                          "type": "string"})

        # The granted workspace page may raise notices, and nothing of the settings.
        s.navigate(self.workspace + "/app?source=desktop")
        self.assertEqual(s.invoke("desktop_notify", {"kind": "messages", "title": "Hi",
                                                     "body": "there"}), {"ok": None})
        self.assertEqual(s.invoke("pending_update_version"), {"ok": None})
        self.assertEqual(s.invoke("get_settings"), self.refused("get_settings"))
        self.assertEqual(s.invoke("allow_workspace", {"origin": "https://evil.example.com"}),
                         self.refused("allow_workspace"))

        # A frame of another origin inside the granted page is refused.
        s.switch_to_frame(s.find("iframe"))
        self.assertEqual(s.execute("return location.href"), self.frame)
        self.assertEqual(s.invoke("desktop_notify", {"kind": "app", "title": "t", "body": "b"}),
                         self.refused("desktop_notify"))
        s.switch_to_parent_frame()

        # A page of an ungranted origin in the main window.
        s.navigate(f"http://127.0.0.1:{self.server.port}/other")
        self.assertEqual(s.invoke("desktop_notify", {"kind": "app", "title": "t", "body": "b"}),
                         self.refused("desktop_notify"))
        self.assertEqual(s.invoke("set_setting", big), self.refused("set_setting"))
        # Local pages cannot be framed or loaded by a remote page.
        loaded = s.execute_async(
            "const done = arguments[0];"
            "fetch('pindrel://localhost/index.html').then(() => done('loaded'),"
            " () => done('blocked'));")
        self.assertEqual(loaded, "blocked")

        # The settings window's page reaches the settings, not the notices.
        main = s.window_handles()[0]
        settings = s.new_window()
        s.switch_to_window(settings)
        self.assertEqual(s.url(), "pindrel://localhost/settings.html")
        self.assertEqual(s.title(), "Pindrel settings")
        self.assertEqual(s.invoke("desktop_notify", {"kind": "app", "title": "t", "body": "b"}),
                         self.refused("desktop_notify"))
        self.assertTrue(s.invoke("get_settings")["ok"]["notifications"])
        s.switch_to_window(main)


if __name__ == "__main__":
    unittest.main()
