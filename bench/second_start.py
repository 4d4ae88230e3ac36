#!/usr/bin/env python3
"""A second start of Pindrel while one runs (hidden in the tray): the time from exec until the
second process has handed over and ended, and until the first instance's window is mapped,
beside a bare D-Bus call from a fresh process to the same bus name (`gdbus call ... Ping`),
measured in turns in the same run.

  dbus-run-session -- python3 bench/second_start.py [--runs 15] [--pindrel build/release/app/pindrel]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Xvfb, desktop_with_tray  # noqa: E402
from startup import stop  # noqa: E402
from Xlib import X  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUS_NAME = "com.pindrel.desktop"


def mapped_window(xvfb, pid):
    atom = xvfb.x.intern_atom("_NET_WM_PID")
    for window in xvfb.x.screen().root.query_tree().children:
        try:
            prop = window.get_full_property(atom, 0)
            if prop and prop.value[0] == pid and \
                    window.get_attributes().map_state == X.IsViewable:
                return window
        except Exception:
            continue
    return None


def timed(command, env):
    start = time.monotonic()
    code = subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode
    if code != 0:
        raise RuntimeError(f"{command[0]} ended with {code}")
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--pindrel", default=os.path.join(ROOT, "build/release/app/pindrel"))
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="pindrel-second-")
    xvfb = Xvfb()
    desktop_with_tray()  # hidden in the tray needs a tray to hide in
    env = dict(os.environ, DISPLAY=xvfb.name, HOME=home, XDG_CONFIG_HOME=f"{home}/config",
               XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache")
    first = subprocess.Popen([args.pindrel, "--minimized"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ping = ["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", "/",
            "--method", "org.freedesktop.DBus.Peer.Ping"]
    ours, peer, shown = [], [], []
    try:
        deadline = time.monotonic() + 30
        while subprocess.run(ping, env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > deadline or first.poll() is not None:
                raise RuntimeError("the first instance did not take its bus name")
            time.sleep(0.1)
        time.sleep(3)  # let its start-up settle
        timed(ping, env), timed([args.pindrel], env)  # warm the file cache for both
        for _ in range(args.runs):
            # The window goes back to the tray between runs, as the user closes it.
            deadline = time.monotonic() + 10
            while not (window := mapped_window(xvfb, first.pid)):
                if time.monotonic() > deadline:
                    raise RuntimeError("the window is not shown")
                time.sleep(0.01)
            xvfb.request_close(window)
            deadline = time.monotonic() + 5
            while window.get_attributes().map_state == X.IsViewable:
                if time.monotonic() > deadline:
                    raise RuntimeError("the window did not go back to the tray")
                time.sleep(0.01)
            peer.append(timed(ping, env))
            ended = []
            start = time.monotonic()
            process = subprocess.Popen([args.pindrel], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            waiter = threading.Thread(
                target=lambda: (process.wait(), ended.append(time.monotonic() - start)))
            waiter.start()
            mapped = None
            while mapped is None:
                if window.get_attributes().map_state == X.IsViewable:
                    mapped = time.monotonic() - start
                elif time.monotonic() - start > 10:
                    raise RuntimeError("the window was not mapped within 10 s")
                else:
                    time.sleep(0.0005)
            waiter.join(10)
            if process.returncode != 0 or not ended:
                raise RuntimeError(f"the second start ended with {process.returncode}")
            ours.append(ended[0])
            shown.append(mapped)
    finally:
        stop(first)
        xvfb.close()
        shutil.rmtree(home, ignore_errors=True)

    def row(name, values):
        values = [v * 1000 for v in values]
        return (f"{name:<26} median {statistics.median(values):7.1f} ms"
                f"  (min {min(values):.1f}, max {max(values):.1f})")

    print(f"runs: {args.runs} each, alternating, Xvfb, the first instance hidden in the tray")
    print(row("gdbus call (Ping)", peer))
    print(row("pindrel, handed over", ours))
    print(row("pindrel, window mapped", shown))
    print(f"ratio handed over / gdbus median "
          f"{statistics.median([a / b for a, b in zip(ours, peer)]):.2f}")
    print(f"ratio window mapped / gdbus median "
          f"{statistics.median([a / b for a, b in zip(shown, peer)]):.2f}")


if __name__ == "__main__":
    main()
