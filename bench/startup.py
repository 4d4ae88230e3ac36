#!/usr/bin/env python3
"""Start-up time to first paint and memory of the Pindrel main window, beside WebKit's own
MiniBrowser showing the same page, measured in turns in the same run.

First paint: the time from exec until the window shows the page's background colour at a point
near its bottom-left corner (below any toolbar). Memory: the PSS of the process and all of its
descendants (WebKit's network and web processes, their sandbox), two seconds after first paint.

Timeline: a build for the benchmarks (`cmake --preset bench`) prints the steps of its start;
given one (--pindrel build/bench/app/pindrel), the median time of each step from exec is printed
too, up to the first paint.

  dbus-run-session -- python3 bench/startup.py [--runs 9] [--pindrel build/release/app/pindrel]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import Xvfb  # noqa: E402
from Xlib import X  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
PAGE_BACKGROUND = (0xF6, 0xF7, 0xF9)
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def window_of(xvfb, pid):
    """The process's mapped top-level window (only one program runs at a time here)."""
    atom = xvfb.x.intern_atom("_NET_WM_PID")
    for window in xvfb.x.screen().root.query_tree().children:
        try:
            if window.get_attributes().map_state != X.IsViewable:
                continue
            prop = window.get_full_property(atom, 0)
            if (prop and prop.value[0] == pid) or window.get_geometry().width >= 500:
                return window
        except Exception:
            continue
    return None


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


def stop(process):
    """Ends `process` as the session would (SIGTERM), or kills it after 10 s."""
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def timeline(log, start):
    """The first time of each step a timeline build printed, in seconds from `start`."""
    steps = {}
    for line in log.splitlines():
        parts = line.rsplit(" ", 1)
        if line.startswith("pindrel-timeline ") and len(parts) == 2:
            step = parts[0][len("pindrel-timeline "):]
            steps.setdefault(step, float(parts[1]) - start)
    return steps


def measure(xvfb, command, timeout=30.0):
    """First paint and memory; and the steps of the start, when the program prints them."""
    home = tempfile.mkdtemp(prefix="pindrel-bench-")
    env = dict(os.environ, DISPLAY=xvfb.name, HOME=home,
               XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_CACHE_HOME=f"{home}/cache")
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=open(f"{home}.err", "w"))
    try:
        painted = None
        while time.monotonic() - start < timeout:
            window = window_of(xvfb, process.pid)
            if window:
                g = window.get_geometry()
                try:
                    if xvfb.pixel(window, 20, g.height - 20) == PAGE_BACKGROUND:
                        painted = time.monotonic() - start
                        break
                except Exception:
                    pass
            time.sleep(0.005)
        if painted is None:
            window = window_of(xvfb, process.pid)
            with open(f"{home}.err") as f:
                print(f.read()[-3000:], file=sys.stderr)
            raise RuntimeError(f"{command[0]} did not paint within {timeout} s "
                               f"(window {window}, exit {process.poll()})")
        time.sleep(2)
        memory = pss_kib(process.pid)
        with open(f"{home}.err") as f:
            steps = timeline(f.read(), start)
        steps["first paint"] = painted
        return painted, memory, steps
    finally:
        stop(process)
        shutil.rmtree(home, ignore_errors=True)
        os.unlink(f"{home}.err")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--pindrel", default=os.path.join(ROOT, "build/release/app/pindrel"))
    args = parser.parse_args()

    page_dir = tempfile.mkdtemp(prefix="pindrel-page-")
    for name in ("index.html", "logo.png"):
        shutil.copy(os.path.join(ROOT, "src", name), page_dir)
    peer = [MINIBROWSER, "--enable-sandbox", f"file://{page_dir}/index.html"]

    xvfb = Xvfb()
    ours, theirs = [], []
    try:
        measure(xvfb, [args.pindrel])  # warm the file cache for both
        measure(xvfb, peer)
        for _ in range(args.runs):
            ours.append(measure(xvfb, [args.pindrel]))
            theirs.append(measure(xvfb, peer))
    finally:
        xvfb.close()
        shutil.rmtree(page_dir, ignore_errors=True)

    def row(name, samples, index, scale, unit):
        values = [s[index] * scale for s in samples]
        return (f"{name:<12} median {statistics.median(values):8.1f} {unit}"
                f"  (min {min(values):.1f}, max {max(values):.1f})")

    print(f"runs: {args.runs} each, alternating, Xvfb, WebKit sandbox on for both")
    print("first paint")
    print(row("pindrel", ours, 0, 1000, "ms"))
    print(row("MiniBrowser", theirs, 0, 1000, "ms"))
    ratios = [a[0] / b[0] for a, b in zip(ours, theirs)]
    print(f"ratio pindrel/MiniBrowser median {statistics.median(ratios):.2f}")
    print("memory (PSS, process tree)")
    print(row("pindrel", ours, 1, 1 / 1024, "MiB"))
    print(row("MiniBrowser", theirs, 1, 1 / 1024, "MiB"))
    ratios = [a[1] / b[1] for a, b in zip(ours, theirs)]
    print(f"ratio pindrel/MiniBrowser median {statistics.median(ratios):.2f}")
    if len(ours[0][2]) > 1:
        print_timeline([s[2] for s in ours])


def print_timeline(runs):
    """Each step's median time from exec, in the order they happen, with the gap before it."""
    steps = {name for run in runs for name in run}
    medians = {name: statistics.median(run[name] for run in runs if name in run) for name in steps}
    print("timeline of a start (median ms from exec; the gap since the step before)")
    before = 0.0
    for name in sorted(steps, key=medians.get):
        print(f"  {medians[name] * 1000:8.1f}  +{(medians[name] - before) * 1000:7.1f}  {name}")
        before = medians[name]


if __name__ == "__main__":
    main()
