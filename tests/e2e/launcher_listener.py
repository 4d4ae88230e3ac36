"""Listens on the session bus for com.canonical.Unity.LauncherEntry Update, as a dock does, and
prints one line per signal: "update APP_URI COUNT VISIBLE"."""
import sys

from gi.repository import Gio, GLib


def on_update(connection, sender, path, interface, signal, params):
    uri, properties = params.unpack()
    print(f"update {uri} {properties.get('count', 0)} {properties.get('count-visible', False)}",
          flush=True)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                         Gio.DBusSignalFlags.NONE, on_update)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
