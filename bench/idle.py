#!/usr/bin/env python3
"""Wake-ups of the Pindrel process while it sits idle: with its window shown on a static page
(a workspace page served on loopback and remembered, as pages.py does it), shown on the chooser
(whose focused field's caret blinks), and hidden in the tray (--minimized). Counted from the
context switches of each thread of the application's process (/proc/<pid>/task/*/status) over a
quiet stretch once the start has settled (its update check comes 20 s after it). The
application's own threads are the main thread and the threads it names "pindrel-*"; the threads
of the libraries under it (GLib's D-Bus and main-context workers, WebKit's) are listed apart. The
main thread also runs the engine's own timers.

Remembering the workspace takes a WebDriver session: a build for tests or benchmarks.

  cmake --preset bench && cmake --build --preset bench
  dbus-run-session -- python3 bench/idle.py [--seconds 60] [--pindrel build/bench/app/pindrel]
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
from harness import Xvfb, desktop_with_tray  # noqa: E402
from pages import FirstRequest, environment, remember_workspace  # noqa: E402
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


def measure(xvfb, pindrel, home, minimized, settle, seconds):
    command = [pindrel] + (["--minimized"] if minimized else [])
    process = subprocess.Popen(command, env=environment(xvfb, home), stdout=subprocess.DEVNULL,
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
    parser.add_argument("--pindrel", default=os.path.join(ROOT, "build/bench/app/pindrel"))
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=30)
    args = parser.parse_args()
    xvfb = Xvfb()
    desktop_with_tray()  # hidden in the tray needs a tray to hide in
    workspace = FirstRequest()
    cases = (("shown, on a static workspace page", True, False),
             ("shown, on the chooser", False, False),
             ("hidden in the tray", False, True))
    try:
        for label, on_workspace, minimized in cases:
            home = tempfile.mkdtemp(prefix="pindrel-idle-")
            try:
                if on_workspace:
                    remember_workspace(xvfb, home, args.pindrel, f"localhost:{workspace.port}")
                workspace.at = None
                own, library = measure(xvfb, args.pindrel, home, minimized, args.settle,
                                       args.seconds)
                if on_workspace and workspace.at is None:
                    raise RuntimeError("the window did not open the remembered workspace")
            finally:
                shutil.rmtree(home, ignore_errors=True)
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
        workspace.close()
        xvfb.close()


if __name__ == "__main__":
    main()
