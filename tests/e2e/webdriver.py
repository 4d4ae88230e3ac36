"""A small W3C WebDriver client for WebKitWebDriver driving the pindrel executable, and a
loopback HTTP server for workspace pages."""
import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

from harness import Xvfb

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

    def delete(self):
        try:
            self._call("DELETE", "", timeout=30)
        except (WebDriverError, OSError):
            pass


class Driver:
    """WebKitWebDriver on a loopback port; start_session launches pindrel --automation."""

    def __init__(self, xvfb, home, pindrel):
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.pindrel = pindrel
        env = dict(os.environ)
        env.update({
            "DISPLAY": xvfb.name, "HOME": home,
            "XDG_CONFIG_HOME": f"{home}/config", "XDG_DATA_HOME": f"{home}/data",
            "XDG_CACHE_HOME": f"{home}/cache", "XDG_RUNTIME_DIR": f"{home}/runtime",
            "ASAN_OPTIONS": "detect_leaks=0",
        })
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class PageServer:
    """Serves fixed pages on 127.0.0.1; `pages` maps a path to HTML."""

    def __init__(self, pages):
        served = pages

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = served.get(self.path.split("?")[0])
                if body is None:
                    self.send_error(404)
                    return
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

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
    of `pages` (a dict that may be filled in after the port is known)."""

    def __init__(self, pages, pindrel):
        self.xvfb = Xvfb()
        self.home = tempfile.mkdtemp(prefix="pindrel-e2e-")
        self.server = PageServer(pages)
        self.driver = Driver(self.xvfb, self.home, pindrel)
        self.session = self.driver.start_session()

    def close(self):
        self.session.delete()
        self.driver.stop()
        self.server.close()
        self.xvfb.close()
        shutil.rmtree(self.home, ignore_errors=True)
