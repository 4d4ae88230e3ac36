import os
import unittest

from harness import App, Xvfb


class MainWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.close()

    def start(self, *args):
        app = App(self.xvfb, args)
        self.addCleanup(app.cleanup)
        return app

    def test_window_appears_and_nothing_is_written(self):
        app = self.start()
        window = self.xvfb.wait_for_window("Pindrel")
        self.assertEqual(self.xvfb.inner_size(window), (1280, 820))
        geometry = window.get_geometry()
        root = self.xvfb.x.screen()
        self.assertEqual((geometry.x, geometry.y), ((root.width_in_pixels - 1280) // 2,
                                                    (root.height_in_pixels - 820) // 2),
                         "centred")
        self.assertEqual(window.get_wm_class(), ("pindrel", "Pindrel"))
        hints = window.get_wm_normal_hints()
        self.assertEqual((hints.min_width, hints.min_height), (900, 600))
        self.assertTrue(app.alive())

        app.stop()
        self.assertEqual(app.process.returncode, 0)
        self.assertFalse(os.path.exists(app.settings_file))

    def test_close_to_tray_off_ends_with_zero(self):
        app = self.start()
        app.write_settings('{"close_to_tray": false}')
        window = self.xvfb.wait_for_window("Pindrel")
        self.xvfb.request_close(window)
        self.assertEqual(app.wait(), 0)
        self.assertEqual(app.stderr, "")

    def test_close_request_hides_to_tray_by_default(self):
        app = self.start()
        window = self.xvfb.wait_for_window("Pindrel")
        self.xvfb.request_close(window)
        self.assertTrue(self.xvfb.wait_until_no_window("Pindrel"), "the window is hidden")
        self.assertTrue(app.alive())
        self.assertFalse(os.path.exists(app.settings_file))


if __name__ == "__main__":
    unittest.main()
