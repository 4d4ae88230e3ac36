#!/usr/bin/env python3
"""Round trip of window.pindrel.invoke (a cheap command, pending_update_version, from the local
chooser page: attribution, permission check, dispatch, reply) beside a bare WebKit script
message with reply, in the same run. Each figure is the mean of 10,000 sequential calls; five
runs per process, three processes each, medians quoted.

  cmake --preset bench && cmake --build --preset bench
  dbus-run-session -- python3 bench/bridge_roundtrip.py
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Xvfb  # noqa: E402
from webdriver import Driver  # noqa: E402

BUILD = os.path.join(HERE, "..", "build", "bench")
LOOP = """
const done = arguments[arguments.length - 1];
(async () => {
  const runs = [];
  for (let run = 0; run < 5; ++run) {
    const start = performance.now();
    for (let i = 0; i < 10000; ++i) await window.pindrel.invoke("pending_update_version");
    runs.push((performance.now() - start) * 1000 / 10000);
  }
  done(runs);
})();
"""


def ours(xvfb):
    home = tempfile.mkdtemp(prefix="pindrel-bench-")
    driver = Driver(xvfb, home, os.path.join(BUILD, "app", "pindrel"))
    try:
        session = driver.start_session()
        session._call("POST", "/timeouts", {"script": 600000})
        runs = session._call("POST", "/execute/async", {"script": LOOP, "args": []}, timeout=600)
        driver.end_app()
        session.delete()
        return runs
    finally:
        driver.stop()
        shutil.rmtree(home, ignore_errors=True)


def bare(xvfb):
    env = dict(os.environ, DISPLAY=xvfb.name)
    out = subprocess.run([os.path.join(BUILD, "bench", "bare_script_message")], env=env,
                         capture_output=True, text=True, timeout=600).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    xvfb = Xvfb()
    a, b = [], []
    try:
        for _ in range(3):
            a += ours(xvfb)
            b += bare(xvfb)
    finally:
        xvfb.close()
    ma, mb = statistics.median(a), statistics.median(b)
    print(f"pindrel.invoke     median {ma:7.1f} us/call  (min {min(a):.1f}, max {max(a):.1f})")
    print(f"bare script message median {mb:7.1f} us/call  (min {min(b):.1f}, max {max(b):.1f})")
    print(f"ratio {ma / mb:.2f}  ({len(a)} runs of 10,000 sequential calls each)")


if __name__ == "__main__":
    main()
