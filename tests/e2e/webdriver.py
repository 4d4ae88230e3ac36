"""A small W3C WebDriver client for WebKitWebDriver driving the pindrel executable, and a
loopback HTTP server for workspace pages."""
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from harness import Xvfb, amend_env, asan_options, desktop_with_tray, end_process

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# Runs window.pindrel.invoke in the page and reports how its promise settled, and with what
# type of value, so a test sees a rejection with a string apart from one with an Error object.
INVOKE = """
const done = arguments[arguments.length - 1];
if (!window.pindrel || typeof window.pindrel.invoke !== "function") {
  done({missing: true});
  return;
}
window.pindrel.invoke(arguments[0], arguments[1]).then(
  (value) => done({ok: value === undefined ? "undefined" : value}),
  (error) => done({error: error, type: typeof error}));
"""


# What a sanitizer, a failed check or a crash writes on its way out.
FAULT_MARKS = ("Sanitizer", "runtime error:", "terminate called", "Segmentation fault",
               "CRITICAL", "stopped working")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(RuntimeError):
    pass


class Session:
    def __init__(self, driver_url, session_id):
        self.base = f"{driver_url}/session/{session_id}"

    def _call(self, method, path, body=None, timeout=60):
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise WebDriverError(f"{method} {path}: {error.read().decode(errors='replace')}")

    def url(self):
        return self._call("GET", "/url")

    def url_when_settled(self, attempts=50):
        """The main frame's address; while a load is committing the driver may answer an
        error for a moment."""
        for attempt in range(attempts):
            try:
                return self.url()
            except WebDriverError:
                if attempt == attempts - 1:
                    raise
                time.sleep(0.1)

    def settle_at(self, url, timeout=15):
        """Waits until the main frame is at `url`; fails the test after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while (now := self.url_when_settled()) != url:
            if time.monotonic() > deadline:
                raise AssertionError(f"at {now}, not {url}")
            time.sleep(0.05)

    def replace_location(self, url):
        """The page goes to `url` by location.replace, as a local page's own script sends it;
        the driver may lose the page while it waits for the script's answer."""
        try:
            self.execute("setTimeout(() => location.replace(arguments[0]))", url)
        except WebDriverError:
            pass

    def navigate(self, url):
        self._call("POST", "/url", {"url": url})

    def execute_async(self, script, *args):
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)})

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        return self.execute_async(INVOKE, command, args if args is not None else {})

    def find(self, css):
        return self._call("POST", "/element", {"using": "css selector", "value": css})

    def click(self, element):
        self._call("POST", f"/element/{element[ELEMENT]}/click", {})

    def send_keys(self, element, text):
        self._call("POST", f"/element/{element[ELEMENT]}/value", {"text": text})

    def screenshot(self):
        """The page as a PNG."""
        import base64
        return base64.b64decode(self._call("GET", "/screenshot"))

    def switch_to_frame(self, element):
        self._call("POST", "/frame", {"id": element})

    def switch_to_parent_frame(self):
        self._call("POST", "/frame/parent", {})

    def window_handles(self):
        return self._call("GET", "/window/handles")

    def new_window(self):
        return self._call("POST", "/window/new", {"type": "window"})["handle"]

    def switch_to_window(self, handle):
        self._call("POST", "/window", {"handle": handle})

    def title(self):
        return self._call("GET", "/title")

    def window_rect(self):
        """The current window's {x, y, width, height}, as the engine knows them."""
        return self._call("GET", "/window/rect")

    def maximize_window(self):
        return self._call("POST", "/window/maximize", {})

    def delete(self):
        try:
            self._call("DELETE", "", timeout=30)
        except (WebDriverError, OSError):
            pass


class Driver:
    """WebKitWebDriver on a loopback port; start_session launches pindrel --automation."""

    def __init__(self, xvfb, home, pindrel, extra_env=None, tray_host=True):
        if tray_host:
            desktop_with_tray()
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.pindrel = pindrel
        env = dict(os.environ)
        env.update({
            "DISPLAY": xvfb.name, "HOME": home,
            "XDG_CONFIG_HOME": f"{home}/config", "XDG_DATA_HOME": f"{home}/data",
            "XDG_CACHE_HOME": f"{home}/cache", "XDG_RUNTIME_DIR": f"{home}/runtime",
            "ASAN_OPTIONS": asan_options(),
        })
        amend_env(env, extra_env)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        # The driver's output holds the app's too: a sanitizer's report or a crash shows there
        # when a session is lost.
        self.log_path = os.path.join(home, "driver.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                            stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("WebKitWebDriver did not start")

    def start_session(self):
        body = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": self.pindrel, "args": ["--automation"]}}}}
        request = urllib.request.Request(f"{self.url}/session", data=json.dumps(body).encode(),
                                         method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as response:
            value = json.loads(response.read())["value"]
        return Session(self.url, value["sessionId"])

    def app_pids(self):
        """The pindrel processes the driver started (its children)."""
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == self.process.pid:
                pids.append(int(entry))
        return pids

    def end_app(self, timeout=15):
        """Ends the app as the session ends (SIGTERM): a page's window.close() is ignored by
        the app, so the driver's own way of closing its windows would wait in vain."""
        pids = self.app_pids()
        for pid in pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + timeout
        while any(os.path.exists(f"/proc/{pid}") and not _zombie(pid) for pid in pids):
            if time.monotonic() > deadline:
                for pid in pids:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                break
            time.sleep(0.05)

    def report_faults(self):
        """Copies the driver's log to standard error when the app or its web processes
        reported a fault there, so the test's output shows it."""
        with open(self.log_path, errors="replace") as f:
            log = f.read()
        if any(mark in log for mark in FAULT_MARKS):
            sys.stderr.write(f"--- WebKitWebDriver and pindrel output ---\n{log}\n---\n")

    def stop(self):
        end_process(self.process)


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return False


def send_html(handler, text):
    """Answers a request with an HTML page."""
    data = text.encode()
    handler.send_response(200)
    handler.send_header("Content-Type", "text/html; charset=utf-8")
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


class PageServer:
    """Serves fixed pages on 127.0.0.1; `pages` maps a path to HTML, or to a function that
    answers the request itself (given the request handler)."""

    def __init__(self, pages):
        served = pages

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = served.get(self.path.split("?")[0])
                if callable(body):
                    body(self)
                    return
                if body is None:
                    self.send_error(404)
                    return
                send_html(self, body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class DrivenApp:
    """pindrel under WebDriver on its own Xvfb display and folders, beside a loopback server
    of `pages` (a dict that may be filled in after the port is known). `home`: a home folder
    prepared for the app, removed on close like the one made otherwise."""

    def __init__(self, pages, pindrel, home=None):
        self.xvfb = Xvfb()
        self.home = home or tempfile.mkdtemp(prefix="pindrel-e2e-")
        self.server = PageServer(pages)
        self.driver = Driver(self.xvfb, self.home, pindrel)
        self.session = self.driver.start_session()
        # Handles come back in no fixed order: remember which one is the main window.
        self.main_handle = self.session.window_handles()[0]

    def restart(self):
        """Ends the app and starts it again on the same folders, as a user's next start."""
        self.driver.end_app()
        self.session.delete()
        self.session = self.driver.start_session()
        self.main_handle = self.session.window_handles()[0]

    def to_chooser(self):
        """Brings the main window back to the chooser as a user does, with "Change workspace…"
        in the settings window: a remote page cannot navigate to the local pages itself."""
        s = self.session
        main = self.main_handle
        others = [h for h in s.window_handles() if h != main]
        settings = others[0] if others else s.new_window()
        s.switch_to_window(settings)
        # A settings window just made may still be loading its page: its bridge is asked once
        # the page is there.
        deadline = time.monotonic() + 15
        while True:
            try:
                if (s.url_when_settled().startswith("pindrel://localhost/settings.html") and
                        s.execute("return document.readyState") == "complete"):
                    break
            except WebDriverError:
                pass
            if time.monotonic() > deadline:
                raise AssertionError(f"the settings window stayed at {s.url()}")
            time.sleep(0.05)
        answer = s.invoke("change_workspace")
        assert answer == {"ok": None}, f"change_workspace from {s.url()}: {answer}"
        s.switch_to_window(main)
        deadline = time.monotonic() + 15
        while not s.url_when_settled().startswith("pindrel://localhost/index.html"):
            if time.monotonic() > deadline:
                raise AssertionError(f"the main window stayed at {s.url_when_settled()}")
            time.sleep(0.05)

    def close(self):
        self.driver.end_app()
        try:
            self.session.delete()
        except WebDriverError:
            pass  # lost already: the log below says why
        self.driver.stop()
        self.server.close()
        self.xvfb.close()
        self.driver.report_faults()
        shutil.rmtree(self.home, ignore_errors=True)


def remembered_workspace(pages, pindrel):
    """Runs the app once under the driver so that its chooser remembers the loopback server of
    `pages` as the workspace, as after a user's first start. Answers (xvfb, server, home) for an
    app that then runs free on the same folders: the caller closes all three (and removes
    home)."""
    driven = DrivenApp(pages, pindrel)
    driven.session.execute("localStorage.setItem('pindrel-workspace-host', arguments[0])",
                           f"localhost:{driven.server.port}")
    driven.driver.end_app()
    driven.session.delete()
    driven.driver.stop()
    return driven.xvfb, driven.server, driven.home
