"""Start at login in the real app: an XDG autostart entry under the app's XDG_CONFIG_HOME that
starts this very executable minimized, and nothing in settings.json."""
import os
import re
import shlex
import unittest

from harness import PINDREL
from webdriver import DrivenApp


def exec_arguments(value):
    """The Exec value's arguments: the string escapes undone, then the double-quote quoting
    (the shell's rules inside double quotes), then %% as a literal percent sign."""
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    text = re.sub(r"\\(.)", lambda m: escapes[m.group(1)], value)
    return [argument.replace("%%", "%") for argument in shlex.split(text)]


class Autostart(unittest.TestCase):
    def setUp(self):
        self.app = DrivenApp({}, PINDREL)
        self.addCleanup(self.app.close)

    def test_switch_writes_and_removes_the_entry(self):
        s = self.app.session
        config = os.path.join(self.app.home, "config")
        entry = os.path.join(config, "autostart", "com.pindrel.desktop.desktop")
        self.assertEqual(s.url(), "pindrel://localhost/index.html")

        answer = s.invoke("set_setting", {"key": "start_at_login", "value": True})
        self.assertIs(answer["ok"]["start_at_login"], True, answer)
        with open(entry) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "[Desktop Entry]")
        keys = dict(line.split("=", 1) for line in lines[1:])
        self.assertEqual(keys["Type"], "Application")
        self.assertEqual(keys["X-GNOME-Autostart-enabled"], "true")
        self.assertEqual(exec_arguments(keys["Exec"]),
                         [os.path.realpath(PINDREL), "--minimized"])
        self.assertFalse(os.path.exists(os.path.join(config, "com.pindrel.desktop",
                                                     "settings.json")))

        answer = s.invoke("set_setting", {"key": "start_at_login", "value": False})
        self.assertIs(answer["ok"]["start_at_login"], False, answer)
        self.assertFalse(os.path.exists(entry))
        self.assertIs(s.invoke("get_settings")["ok"]["start_at_login"], False)


if __name__ == "__main__":
    unittest.main()
