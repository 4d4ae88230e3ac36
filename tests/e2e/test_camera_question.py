"""Camera and microphone in the real engine: a granted workspace's request puts one question
over the main window naming its origin, the engine gets the user's answer, and the answer is
kept for that origin across starts; a page the permission sets do not admit, and a frame of
another origin, are refused without a question.

The app runs free, not under WebDriver (a driven engine answers camera requests itself), on a
workspace its chooser remembers; the page takes its steps from the test's server and reports
what the engine decided. The test build gives the engine stand-in devices: what is checked is
the engine's decision, not a camera."""
import json
import os
import queue
import shutil
import time
import unittest
import urllib.parse

from harness import PINDREL, App
from webdriver import remembered_workspace, send_html

QUESTION = "Camera and microphone"

# Every page of the workspace: reports that it loaded, runs the steps the test hands out, and
# reports each request's outcome as the engine decided it.
STEPS = """<script>
const report = (what) => fetch("/report?" + encodeURIComponent(location.pathname + " " + what));
window.ask = (constraints) => navigator.mediaDevices.getUserMedia(
    constraints || {video: true, audio: true}).then((stream) => {
  stream.getTracks().forEach((track) => track.stop());
  report("granted");
}, (error) => report(error.name));
(async function next() {
  try {
    const step = await (await fetch("/step")).text();
    if (step) (0, eval)(step);
  } catch (e) {}
  setTimeout(next, 100);
})();
report("loaded");
</script>"""

WORKSPACE = "<!doctype html><title>Workspace</title><p>A call page</p>" + STEPS
FRAMED = ("<!doctype html><title>Framed</title>"
          "<iframe src=\"SRC\" width=\"300\" height=\"100\"></iframe>" + STEPS)
# A frame of another origin, without the camera delegated to it, asking as it loads.
INNER = """<!doctype html><title>Inner</title><script>
navigator.mediaDevices.getUserMedia({video: true, audio: true}).then(
  () => fetch("/report?" + encodeURIComponent("/inner granted")),
  (error) => fetch("/report?" + encodeURIComponent("/inner " + error.name)));
</script>"""


class CameraQuestion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.steps = queue.Queue()
        cls.reports = queue.Queue()

        def step(handler):
            try:
                send_html(handler, cls.steps.get_nowait())
            except queue.Empty:
                send_html(handler, "")

        def report(handler):
            cls.reports.put(urllib.parse.unquote(handler.path.split("?", 1)[1]))
            send_html(handler, "")

        pages = {"/app": WORKSPACE, "/step": step, "/report": report, "/inner": INNER}
        cls.xvfb, cls.server, cls.home = remembered_workspace(pages, PINDREL)
        port = cls.server.port
        cls.workspace = f"http://localhost:{port}"
        cls.other = f"http://127.0.0.1:{port}"
        pages["/framed"] = FRAMED.replace("SRC", f"{cls.other}/inner")
        cls.memory = os.path.join(cls.home, "config", "com.pindrel.desktop",
                                  "media-permissions.json")
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        if cls.app:
            cls.app.cleanup()
        cls.server.close()
        cls.xvfb.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def start(self):
        """Starts the app on the remembered workspace; answers once its page has loaded."""
        if self.app:
            self.app.stop()
            self.app.process.stderr.close()
        while not self.reports.empty():
            self.reports.get_nowait()
        type(self).app = App(self.xvfb, home=self.home)
        self.expect("/app loaded", what="the workspace at start", timeout=30)

    def expect(self, *reports, what="", timeout=20):
        """The page's next reports, in order."""
        for expected in reports:
            try:
                self.assertEqual(self.reports.get(timeout=timeout), expected, what)
            except queue.Empty:
                self.fail(f"no report {expected!r} ({what})")

    def nothing_reported(self, seconds=1.5):
        self.assertRaises(queue.Empty, self.reports.get, timeout=seconds)

    def go(self, url, path, leaving_asks=False):
        """The page goes to `url`. `leaving_asks`: the leaving page's pending request may still
        report its end on the way."""
        self.steps.put(f"location.href = {json.dumps(url)};")
        if not leaving_asks:
            self.expect(f"{path} loaded", what=url)
            return
        seen = []
        while f"{path} loaded" not in seen:
            try:
                seen.append(self.reports.get(timeout=20))
            except queue.Empty:
                self.fail(f"{url} did not load: {seen}")
        self.assertLessEqual(set(seen), {f"{path} loaded", f"{path} NotAllowedError"})

    def questions(self):
        return self.xvfb.windows_named(QUESTION)

    def press_button(self, dialog, label):
        """Clicks "Block" or "Allow": the two buttons share the dialog's bottom row, "Block"
        on the left half, "Allow" on the right."""
        width, height = self.xvfb.inner_size(dialog)
        x = width * 3 // 4 if label == "Allow" else width // 4
        self.xvfb.click(dialog, x, height - 12)

    def memory_file(self):
        if not os.path.exists(self.memory):
            return None
        with open(self.memory) as f:
            return json.load(f)

    def test_1_allow(self):
        self.start()
        self.steps.put("ask();")
        dialog = self.xvfb.wait_for_window(QUESTION)
        # A page that asks in a loop gets no stack of dialogs, and nothing before the answer.
        self.steps.put("for (let i = 0; i < 30; i++) ask({audio: true});")
        time.sleep(1.5)
        self.assertEqual(len(self.questions()), 1)
        self.nothing_reported(0.1)
        # Keys meant for the page decide nothing: no button is the default or has the focus.
        self.xvfb.press(dialog, "Return")
        self.xvfb.press(dialog, "space")
        self.nothing_reported(1)
        self.assertEqual(len(self.questions()), 1)
        shots = os.environ.get("PINDREL_SCREENSHOTS")
        if shots:
            os.makedirs(shots, exist_ok=True)
            self.xvfb.screenshot(os.path.join(shots, "camera-question.png"))

        self.press_button(dialog, "Allow")
        self.assertTrue(self.xvfb.wait_until_no_window(QUESTION))
        outcomes = [self.reports.get(timeout=20) for _ in range(31)]
        self.assertEqual(outcomes[0], "/app granted")
        self.assertLessEqual(set(outcomes), {"/app granted", "/app NotAllowedError"})
        self.assertEqual(self.memory_file(), {"camera_and_microphone": {self.workspace: "allow"}})

        # Asked once: the origin's next page is answered without a question.
        self.go("/app?again", "/app")
        self.steps.put("ask({video: true});")
        self.expect("/app granted")
        self.assertEqual(self.questions(), [])

        # A frame of another origin in the allowed page may not ride on its answer.
        self.steps.put("location.href = '/framed';")
        reports = {self.reports.get(timeout=20), self.reports.get(timeout=20)}
        self.assertEqual(reports, {"/framed loaded", "/inner NotAllowedError"})
        self.assertEqual(self.questions(), [])

        # A page no permission set admits is refused without a question.
        self.go(f"{self.other}/app", "/app")
        self.steps.put("ask();")
        self.expect("/app NotAllowedError")
        self.assertEqual(self.questions(), [])

    def test_2_close_leave_block(self):
        if os.path.exists(self.memory):
            os.remove(self.memory)
        self.start()
        # Closed without an answer: refused, nothing kept, and this page cannot bring it back.
        self.steps.put("ask();")
        self.xvfb.request_close(self.xvfb.wait_for_window(QUESTION))
        self.assertTrue(self.xvfb.wait_until_no_window(QUESTION))
        self.expect("/app NotAllowedError")
        self.steps.put("ask();")
        self.expect("/app NotAllowedError")
        self.assertEqual(self.questions(), [])
        self.assertIsNone(self.memory_file())

        # The page goes while its question is open: the question goes with it.
        self.go("/app?2", "/app")
        self.steps.put("ask();")
        self.xvfb.wait_for_window(QUESTION)
        self.go("/app?3", "/app", leaving_asks=True)
        self.assertTrue(self.xvfb.wait_until_no_window(QUESTION))
        self.assertIsNone(self.memory_file())

        # A click at the moment the question appears (the page asked as the user clicked)
        # decides nothing; a moment later it does. Blocked: refused, kept, and not asked
        # again, in this run or the next.
        self.steps.put("ask();")
        dialog = self.xvfb.wait_for_window(QUESTION)
        self.press_button(dialog, "Block")
        self.nothing_reported(0.3)
        self.assertEqual(len(self.questions()), 1)
        time.sleep(1)
        self.press_button(dialog, "Block")
        self.expect("/app NotAllowedError")
        self.assertEqual(self.memory_file(), {"camera_and_microphone": {self.workspace: "block"}})
        self.start()
        self.steps.put("ask();")
        self.expect("/app NotAllowedError")
        self.assertEqual(self.questions(), [])


if __name__ == "__main__":
    unittest.main()
