"""A notification server that answers every call only after a delay (seconds, the first
argument): prints "ready" once it owns its name, then "notify <title>" for each Notify call as
it arrives."""
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/>
    <arg type="as"/><arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

delay_ms = int(float(sys.argv[1]) * 1000)
numbers = iter(range(1, 1 << 31))


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "Notify":
        print("notify", parameters.unpack()[3], flush=True)

    def answer():
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "Notify":
            invocation.return_value(GLib.Variant("(u)", (next(numbers),)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("slow", "tests", "1", "1.2")))
        else:
            invocation.return_value(None)
        return GLib.SOURCE_REMOVE
    GLib.timeout_add(delay_ms, answer)


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.register_object("/org/freedesktop/Notifications",
                    Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0], on_call, None, None)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications",
                               Gio.BusNameOwnerFlags.NONE,
                               lambda *_: print("ready", flush=True), None)
GLib.MainLoop().run()
