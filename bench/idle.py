#!/usr/bin/env python3
"""Wake-ups of the Pindrel process while it sits idle: with its window shown on a static page
(the chooser) and with it hidden in the tray (--minimized). Counted from the context switches of
each thread of the application's process (/proc/<pid>/task/*/status) over a quiet stretch after
start-up has settled. The application's own threads are the main thread and the threads it names
"pindrel-*"; the threads of the libraries under it (GLib's D-Bus and main-context workers,
WebKit's) are listed apart.

  dbus-run-session -- python3 bench/idle.py [--seconds 60] [--pindrel build/release/app/pindrel]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Xvfb  # noqa: E402
from startup import stop  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def switches(pid):
    """{tid: (name, context switches)} of every thread of `pid`."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            count = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        count += int(line.split()[1])
            out[int(tid)] = (name, count)
        except OSError:
            continue
    return out


def measure(xvfb, pindrel, minimized, settle, seconds):
    home = tempfile.mkdtemp(prefix="pindrel-idle-")
    env = dict(os.environ, DISPLAY=xvfb.name, HOME=home, XDG_CONFIG_HOME=f"{home}/config",
               XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache")
    command = [pindrel] + (["--minimized"] if minimized else [])
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        if process.poll() is not None:
            raise RuntimeError(f"{pindrel} ended with {process.returncode}")
        before = switches(process.pid)
        time.sleep(seconds)
        after = switches(process.pid)
    finally:
        stop(process)
        shutil.rmtree(home, ignore_errors=True)
    own, library = [], []
    for tid, (name, count) in sorted(after.items()):
        woke = count - before.get(tid, (name, 0))[1]
        is_own = tid == process.pid or name.startswith("pindrel-")
        (own if is_own else library).append((name if tid != process.pid else "main", woke))
    return own, library


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pindrel", default=os.path.join(ROOT, "build/release/app/pindrel"))
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=8)
    args = parser.parse_args()
    xvfb = Xvfb()
    try:
        for label, minimized in (("shown, on the chooser", False), ("hidden in the tray", True)):
            own, library = measure(xvfb, args.pindrel, minimized, args.settle, args.seconds)
            print(f"{label}, {args.seconds:g} s:")
            print("  the application's threads: " +
                  ", ".join(f"{name} {woke}" for name, woke in own) +
                  f" (total {sum(w for _, w in own)})")
            grouped = {}
            for name, woke in library:
                grouped[name] = grouped.get(name, 0) + woke
            print("  library and engine threads: " +
                  ", ".join(f"{name} {woke}" for name, woke in sorted(grouped.items())))
    finally:
        xvfb.close()


if __name__ == "__main__":
    main()
