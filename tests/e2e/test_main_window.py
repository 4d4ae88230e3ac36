import glob
import os
import unittest

from harness import App, Xvfb, app_processes, wait_for

CHOOSER_BACKGROUND = (0xF6, 0xF7, 0xF9)


def thread_names(pid):
    names = set()
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names.add(f.read().strip())
        except OSError:
            continue
    return names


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

    @unittest.skipIf(glob.glob("/dev/dri/renderD*"), "this machine has a GPU")
    def test_without_a_gpu_pages_are_painted_on_the_cpu(self):
        app = self.start()
        window = self.xvfb.wait_for_window("Pindrel")
        height = window.get_geometry().height
        wait_for(lambda: self.xvfb.pixel(window, 20, height - 20) == CHOOSER_BACKGROUND,
                 "the chooser's first paint", timeout=30)
        web = wait_for(lambda: app_processes(app.process.pid, "WebKitWebProces"),
                       "the web process")
        # Mesa's software rasterizer runs its threads in a process once it draws with GL.
        for pid in web:
            self.assertFalse({name for name in thread_names(pid) if name.startswith("llvmpipe")},
                             f"GL threads in the web process: {thread_names(pid)}")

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
