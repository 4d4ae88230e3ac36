#!/usr/bin/env python3
"""A long day in one run: the app on a workspace page that raises a notice every second and
makes bridge calls without pause, with the settings window opened from the tray and closed again
every minute. Samples the UI process after a warm-up and at the end, and holds the growth to
fixed bounds:

  PSS of the UI process      at most 16 MiB more
  open file descriptors      at most 4 more
  threads                    at most 2 more
  the tray's exported D-Bus objects, the process's match rules and bus names: unchanged

Prints the samples, the growth per hour and the work done; exits 1 when a bound is broken.

  cmake --preset bench && cmake --build --preset bench
  dbus-run-session -- python3 bench/soak.py [--minutes 60] [--settings-every 60]
      [--pindrel build/bench/app/pindrel]
"""
import argparse
import os
import queue
import shutil
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from gi.repository import Gio, GLib  # noqa: E402

from bus import (NOTIFICATIONS, NOTIFICATIONS_PATH, NotificationServer, TrayHost,  # noqa: E402
                 TrayItem, session_bus)
import harness  # noqa: E402
from harness import App, app_processes  # noqa: E402
from webdriver import remembered_workspace  # noqa: E402

WORKSPACE = """<!doctype html><title>Workspace</title><p>soak<script>
let calls = 0, notices = 0, errors = 0;
const bridge = window.pindrel;
(async () => {
  for (;;) {
    for (let i = 0; i < 20; ++i)
      await bridge.invoke("pending_update_version").then(() => ++calls, () => ++errors);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
})();
setInterval(() => {
  ++notices;
  bridge.invoke("desktop_notify", {kind: "messages", title: "Soak " + notices,
                                   body: "a notice a second"}).catch(() => ++errors);
}, 1000);
setInterval(() => fetch(`/report?${calls},${notices},${errors}`), 2000);
</script>"""

BOUNDS = {"pss_kib": 16 * 1024, "fds": 4, "threads": 2, "objects": 0, "match_rules": 0,
          "bus_names": 0}


def exported_objects(bus, name, path="/"):
    """Object paths under `path` that `name` exports with at least one interface."""
    xml = bus.call_sync(name, path, "org.freedesktop.DBus.Introspectable", "Introspect", None,
                        GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    node = Gio.DBusNodeInfo.new_for_xml(xml)
    count = 1 if node.interfaces else 0
    for child in node.nodes:
        count += exported_objects(bus, name, path.rstrip("/") + "/" + child.path)
    return count


def connection_stats(bus, name):
    stats = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.Debug.Stats", "GetConnectionStats",
                          GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 5000,
                          None).unpack()[0]
    return stats["MatchRules"], stats["BusNames"]


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def web_pss_kib(pid):
    """The web and network processes the app started (sandboxed: its grandchildren)."""
    total = 0
    for child in app_processes(pid, "WebKit"):
        try:
            total += pss_kib(child)
        except OSError:
            pass
    return total


def sample(pid, bus, name):
    with open(f"/proc/{pid}/status") as f:
        threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
    match_rules, bus_names = connection_stats(bus, name)
    return {"pss_kib": pss_kib(pid), "fds": len(os.listdir(f"/proc/{pid}/fd")),
            "threads": threads, "objects": exported_objects(bus, name),
            "match_rules": match_rules, "bus_names": bus_names, "web_pss_kib": web_pss_kib(pid)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--settings-every", type=float, default=60, help="seconds")
    parser.add_argument("--warm-up", type=float, default=30, help="seconds")
    parser.add_argument("--pindrel",
                        default=os.path.join(HERE, "..", "build", "bench", "app", "pindrel"))
    options = parser.parse_args()

    reports = queue.Queue()

    def report(handler):
        reports.put(tuple(int(n) for n in handler.path.split("?", 1)[1].split(",")))
        handler.send_response(204)
        handler.end_headers()

    notifications = NotificationServer()
    xvfb, server, home = remembered_workspace({"/app": WORKSPACE, "/report": report},
                                              options.pindrel)
    host = TrayHost()  # after the driven start, whose item is gone
    harness.PINDREL = os.path.abspath(options.pindrel)
    app = App(xvfb, home=home)
    # Drained all along, so that a chatty hour never fills the pipe and stops the app.
    log = []
    threading.Thread(target=lambda: log.extend(app.process.stderr), daemon=True).start()
    bus = session_bus()
    failed = False
    try:
        sender, service = host.next_item()
        item = TrayItem(service)
        ids = {props.get("label"): menu_id for menu_id, props, _ in item.layout()[1][2]}
        reports.get(timeout=60)
        pid = app.process.pid

        def settings_round():
            item.click(ids["Settings\u2026"])
            window = xvfb.wait_for_window("Pindrel settings")
            time.sleep(3)
            xvfb.request_close(window)
            if not xvfb.wait_until_no_window("Pindrel settings"):
                raise SystemExit("the settings window did not close")

        settings_round()
        time.sleep(options.warm_up)
        first = sample(pid, bus, sender)
        started = time.monotonic()
        end = started + options.minutes * 60
        rounds = 1
        while time.monotonic() < end:
            next_round = time.monotonic() + options.settings_every
            settings_round()
            rounds += 1
            time.sleep(max(0.0, min(next_round, end) - time.monotonic()))
            if not app.alive():
                raise SystemExit("the app ended")
        last = sample(pid, bus, sender)
        hours = (time.monotonic() - started) / 3600
        work = None
        while not reports.empty():
            work = reports.get()
        # Counted without unpacking each call: an hour of notices with their icons is millions
        # of values.
        delivered = bus.call_sync(NOTIFICATIONS, NOTIFICATIONS_PATH, "org.freedesktop.DBus.Mock",
                                  "GetMethodCalls", GLib.Variant("(s)", ("Notify",)), None,
                                  Gio.DBusCallFlags.NONE, -1, None).get_child_value(0).n_children()

        print(f"soak: {hours * 60:.1f} min, {rounds} settings windows opened and closed, "
              f"{work[0]:,} bridge calls, {work[1]:,} notices asked ({delivered:,} delivered), "
              f"{work[2]} errors")
        print(f"{'':<14}{'after warm-up':>15}{'at the end':>15}{'growth':>12}{'bound':>10}")
        for key in ["pss_kib", "web_pss_kib", "fds", "threads", "objects", "match_rules",
                    "bus_names"]:
            growth = last[key] - first[key]
            bound = BOUNDS.get(key)
            broken = bound is not None and growth > bound
            failed |= broken
            print(f"{key:<14}{first[key]:>15,}{last[key]:>15,}{growth:>+12,}"
                  f"{'' if bound is None else bound:>10}{'  BROKEN' if broken else ''}")
        print(f"UI PSS growth per hour: {(last['pss_kib'] - first['pss_kib']) / hours / 1024:+.1f}"
              " MiB")
        if work[2]:
            failed = True
            print("the page saw errors")
        print(f"{len(log)} lines on stderr" + (f", the last: {log[-1].strip()}" if log else ""))
    finally:
        app.stop()
        host.close()
        notifications.close()
        server.close()
        xvfb.close()
        shutil.rmtree(home, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
