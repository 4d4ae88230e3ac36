"""Holds the application's name on the session bus as some other program of the same user might,
and answers the freedesktop Activate and ActivateAction calls a later start would make. Prints
"ready" once it holds the name, then one line per call it answered."""
import sys

from gi.repository import Gio, GLib

NAME = "com.pindrel.desktop"
INTERFACE = """<node><interface name="org.freedesktop.Application">
<method name="Activate"><arg type="a{sv}" direction="in"/></method>
<method name="Open"><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/></method>
<method name="ActivateAction"><arg type="s" direction="in"/><arg type="av" direction="in"/>
<arg type="a{sv}" direction="in"/></method></interface></node>"""


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def on_call(connection, sender, path, interface, method, params, invocation):
        print(f"called {method}", flush=True)
        invocation.return_value(None)

    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object("/" + NAME.replace(".", "/"), info, on_call, None, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
