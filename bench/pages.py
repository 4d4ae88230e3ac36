#!/usr/bin/env python3
"""The two ways into Pindrel's pages that people feel, in one run:

1. From a start with a remembered workspace to the workspace server receiving its first
   request, beside WebKit's MiniBrowser opening the workspace's address directly (runs
   alternated; the chooser's hop is what the ratio shows); and the memory (PSS of the process
   and its descendants) two seconds after that request, with the workspace page shown.
2. From the tray's "Settings…" to the settings window showing its rendered switches (the
   accent colour of a switch that is on), each opening of a running app. MiniBrowser has no
   tray and no bridge, so this figure has no peer.

  cmake --preset bench && cmake --build --preset bench
  dbus-run-session -- python3 bench/pages.py [--runs 7]
"""
import argparse
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from bus import TrayHost, TrayItem  # noqa: E402
from harness import Xvfb  # noqa: E402
from webdriver import Driver  # noqa: E402
from Xlib import X  # noqa: E402

sys.path.insert(0, HERE)
from startup import pss_kib, stop  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
ACCENT = (0xFF, 0x54, 0x00)


class FirstRequest:
    """A loopback workspace that notes when its first request of a round arrives."""

    def __init__(self):
        first = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if first.at is None:
                    first.at = time.monotonic()
                body = b"<!doctype html><title>Workspace</title><p>workspace"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.at = None
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def environment(xvfb, home):
    env = dict(os.environ, DISPLAY=xvfb.name, HOME=home, XDG_CONFIG_HOME=f"{home}/config",
               XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_RUNTIME_DIR=f"{home}/runtime", NO_AT_BRIDGE="1")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def remember_workspace(xvfb, home, pindrel, host):
    """Leaves `host` remembered in the chooser's storage, as a first start would."""
    driver = Driver(xvfb, home, pindrel)
    try:
        session = driver.start_session()
        session.execute("localStorage.setItem('pindrel-workspace-host', arguments[0]);"
                        " return true;", host)
        driver.end_app()
        session.delete()
    finally:
        driver.stop()


def time_to_first_request(xvfb, home, command, workspace, timeout=30):
    """The time from exec to the workspace's first request, and the memory 2 s after it."""
    workspace.at = None
    start = time.monotonic()
    process = subprocess.Popen(command, env=environment(xvfb, home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while workspace.at is None and time.monotonic() - start < timeout:
            time.sleep(0.002)
        if workspace.at is None:
            raise RuntimeError(f"{command[0]} made no request within {timeout} s")
        time.sleep(2)
        return workspace.at - start, pss_kib(process.pid)
    finally:
        stop(process)


def accent_shown(xvfb, window):
    """Whether a switch that is on is drawn: the accent in the column of the switches."""
    geometry = window.get_geometry()
    x = geometry.width - 54
    image = window.get_image(x, 0, 1, geometry.height, X.ZPixmap, 0xFFFFFFFF)
    data = image.data
    for i in range(0, len(data) - 3, 4):
        if (data[i + 2], data[i + 1], data[i]) == ACCENT:
            return True
    return False


def settings_openings(xvfb, pindrel, runs):
    home = tempfile.mkdtemp(prefix="pindrel-bench-")
    host = TrayHost()
    process = subprocess.Popen([pindrel], env=environment(xvfb, home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times = []
    try:
        _, service = host.next_item()
        item = TrayItem(service)
        layout = item.layout()
        ids = {child[1].get("label"): child[0] for child in layout[1][2]}
        settings_id = ids["Settings\u2026"]
        xvfb.wait_for_window("Pindrel")
        for _ in range(runs + 1):  # the first opening warms the page's process
            start = time.monotonic()
            item.click(settings_id)
            shown = None
            while time.monotonic() - start < 30:
                windows = xvfb.windows_named("Pindrel settings")
                try:
                    if windows and accent_shown(xvfb, windows[0]):
                        shown = time.monotonic() - start
                        break
                except Exception:
                    pass
                time.sleep(0.002)
            if shown is None:
                raise RuntimeError("the settings window did not show its switches")
            times.append(shown)
            xvfb.request_close(windows[0])
            if not xvfb.wait_until_no_window("Pindrel settings"):
                raise RuntimeError("the settings window did not close")
            time.sleep(0.3)
    finally:
        stop(process)
        host.close()
        shutil.rmtree(home, ignore_errors=True)
    return times[0], times[1:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--pindrel", default=os.path.join(ROOT, "build/bench/app/pindrel"))
    args = parser.parse_args()

    xvfb = Xvfb()
    workspace = FirstRequest()
    home = tempfile.mkdtemp(prefix="pindrel-bench-")
    peer_home = tempfile.mkdtemp(prefix="pindrel-bench-")
    host = f"localhost:{workspace.port}"
    url = f"http://{host}/app?source=desktop"
    ours, theirs = [], []
    try:
        remember_workspace(xvfb, home, args.pindrel, host)
        time_to_first_request(xvfb, home, [args.pindrel], workspace)  # warm the caches
        time_to_first_request(xvfb, peer_home, [MINIBROWSER, "--enable-sandbox", url], workspace)
        for _ in range(args.runs):
            ours.append(time_to_first_request(xvfb, home, [args.pindrel], workspace))
            theirs.append(time_to_first_request(
                xvfb, peer_home, [MINIBROWSER, "--enable-sandbox", url], workspace))
        first_opening, openings = settings_openings(xvfb, args.pindrel, args.runs)
    finally:
        workspace.close()
        xvfb.close()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(peer_home, ignore_errors=True)

    def row(name, values):
        values = [v * 1000 for v in values]
        return (f"{name:<34} median {statistics.median(values):8.1f} ms"
                f"  (min {min(values):.1f}, max {max(values):.1f})")

    print(f"runs: {args.runs} each, alternating, Xvfb, WebKit sandbox on for both")
    print("start with a remembered workspace -> the workspace's first request")
    print(row("pindrel (chooser, grant, replace)", [s[0] for s in ours]))
    print(row("MiniBrowser (the address itself)", [s[0] for s in theirs]))
    ratios = [a[0] / b[0] for a, b in zip(ours, theirs)]
    print(f"ratio pindrel/MiniBrowser median {statistics.median(ratios):.2f}")
    print("memory with the workspace page shown (PSS, process tree, MiB)")
    for name, samples in (("pindrel", ours), ("MiniBrowser", theirs)):
        values = [s[1] / 1024 for s in samples]
        print(f"{name:<34} median {statistics.median(values):8.1f} MiB"
              f"  (min {min(values):.1f}, max {max(values):.1f})")
    ratios = [a[1] / b[1] for a, b in zip(ours, theirs)]
    print(f"ratio pindrel/MiniBrowser median {statistics.median(ratios):.2f}")
    print("tray \"Settings\u2026\" -> the settings window with its switches rendered")
    print(f"{'first opening':<34} {first_opening * 1000:8.1f} ms")
    print(row("later openings", openings))


if __name__ == "__main__":
    main()
