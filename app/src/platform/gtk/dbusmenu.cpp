/*
 * Puts a TrayMenu on the session's D-Bus connection and keeps no copy of its entries: answers and
 * signals are built from the menu at the moment they are sent. create() registers the object and
 * hooks into the menu's changes. From then on a host's request enters at on_method(), which locks
 * the object and passes it to call(), while a change goes through the main loop to changed(). Both
 * ways build an item's dictionary with properties(), so a host gets the same keys whether it asks
 * or is told. Clicks run the other way, from call() into TrayMenu::click().
 */
#include "platform/gtk/dbusmenu.hpp"

#include <string_view>
#include <vector>

namespace pindrel::platform::gtk {
namespace {

constexpr char interface_name[] = "com.canonical.dbusmenu";
constexpr char invalid_args[] = "org.freedesktop.DBus.Error.InvalidArgs";
// The menu's structure never changes, only its entries' text and state.
constexpr guint32 layout_revision = 1;

// GDBus checks incoming calls against this description and rejects an undeclared method or a wrong
// signature itself. That is why call() unpacks its parameters without testing their types; a
// signature changed here must be changed in the matching format string there.
constexpr char introspection[] = R"XML(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)XML";

// The XML is parsed on the first call and the node is kept for the life of the process. The
// interface returned belongs to that node, so callers must not unref it.
GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
    return g_dbus_node_info_lookup_interface(info, interface_name);
}

// The property names a host asked for; none means all of them.
class Wanted {
  public:
    Wanted() = default;
    // Takes an array of strings. "&s" only lends pointers into the variant, but the vector stores
    // std::string copies, so the object does not depend on `names` afterwards.
    explicit Wanted(GVariant* names) {
        GVariantIter iter;
        const char* name = nullptr;
        g_variant_iter_init(&iter, names);
        while (g_variant_iter_next(&iter, "&s", &name)) m_names.emplace_back(name);
    }
    bool operator()(std::string_view name) const {
        // Covers both the default constructor and a host that sent an empty list. With {"label"}
        // stored, "label" passes and "enabled" does not.
        if (m_names.empty()) return true;
        for (const auto& n : m_names)
            if (n == name) return true;
        return false;
    }

  private:
    std::vector<std::string> m_names;
};

// Takes over a floating `value` in either case. The builder sinks it when the name is wanted;
// otherwise it is sunk and released here, since nobody else would free it.
void add(GVariantBuilder& props, const Wanted& wanted, const char* name, GVariant* value) {
    if (wanted(name)) {
        g_variant_builder_add(&props, "{sv}", name, value);
    } else {
        g_variant_unref(g_variant_ref_sink(value));
    }
}

// An item's properties as dbusmenu names them: the menu itself for 0, else the entry.
GVariant* properties(const std::optional<TrayMenu::Entry>& entry, const Wanted& wanted) {
    // The result is floating, so the container it is put into takes it over. An unknown number
    // also gives an empty optional and would be described as the root, so callers rule that out
    // beforehand.
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (!entry) {
        add(props, wanted, "children-display", g_variant_new_string("submenu"));
    } else if (entry->entry.separator) {
        // A separator has no text and no enabled state: its full dictionary is just "type" and
        // "visible".
        add(props, wanted, "type", g_variant_new_string("separator"));
    } else {
        add(props, wanted, "label", g_variant_new_string(entry->entry.text.c_str()));
        add(props, wanted, "enabled", g_variant_new_boolean(entry->entry.enabled));
    }
    add(props, wanted, "visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&props);
}

// The element type is spelled out because an empty array has no element to take it from.
GVariant* no_children() {
    return g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
}

// The values are copied into the variant, so a temporary vector will do as the argument.
GVariant* int_array(const std::vector<gint32>& values) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, values.data(), values.size(),
                                     sizeof(gint32));
}

}  // namespace

Result<std::shared_ptr<DbusMenu>> DbusMenu::create(GDBusConnection* bus, std::string path,
                                                   std::shared_ptr<TrayMenu> menu) {
    // The constructor is private, which rules out std::make_shared. The shared pointer has to
    // exist before the registration and the change handler below, as both refer to the object
    // weakly.
    std::shared_ptr<DbusMenu> self(new DbusMenu);
    self->m_bus = GObjectPtr<GDBusConnection>::adopt(G_DBUS_CONNECTION(g_object_ref(bus)));
    self->m_path = std::move(path);
    self->m_menu = std::move(menu);

    // No setter, as the XML declares the properties read-only.
    static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
    GErrorPtr error;
    const guint id =
        g_dbus_connection_register_object(bus, self->m_path.c_str(), interface_info(), &vtable,
                                          weak_data(self), forget_weak<DbusMenu>, error.out());
    // Zero is GDBus's sign of failure, with the reason in `error`. Nothing has been hooked into
    // the menu by then, so an early return leaves no handler behind.
    if (!id) return fail(std::string("cannot export the tray menu: ") + error.get()->message);
    self->m_object = ExportedObject(self->m_bus, id);

    // Changes come from any thread; hosts hear of them from the main thread. Always through
    // the loop: invoked directly, a change from a thread that finds the main context idle
    // would be signalled from that thread.
    self->m_menu->on_change([weak = std::weak_ptr<DbusMenu>(self)](int number) {
        // The handler holds the object weakly because the object owns the menu: a shared pointer
        // captured by the menu's own handler would keep both alive for good.
        struct Change {
            std::weak_ptr<DbusMenu> menu;
            int number;
        };
        // The last argument frees the Change when the source is removed, so it is released even if
        // the callback never gets to run.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                guarded("tray menu change", [&] {
                    const auto* change = static_cast<Change*>(data);
                    if (auto live = change->menu.lock()) live->changed(change->number);
                });
                return G_SOURCE_REMOVE;
            },
            new Change{weak, number}, [](gpointer data) { delete static_cast<Change*>(data); });
    });
    return self;
}

// Only the number travels through the loop and the entry is read here. If entry 3 changes twice
// before the loop turns, two signals go out and both carry its latest state.
void DbusMenu::changed(int number) {
    const auto entry = m_menu->entry(number);
    if (!entry) return;
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_add(&updated, "(i@a{sv})", number, properties(entry, Wanted()));
    // No destination is named, so the signal is broadcast to whichever hosts listen. The second
    // array, for removed properties, is empty but still needs its type.
    g_dbus_connection_emit_signal(
        m_bus.get(), nullptr, m_path.c_str(), interface_name, "ItemsPropertiesUpdated",
        g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                      g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)),
        nullptr);
}

// Each branch answers through `reply` once, with a value or an error, and the early returns keep
// it to one. `parameters` is the tuple of the method's arguments.
void DbusMenu::call(const char* method, GVariant* parameters, MethodReply& reply) {
    const std::string_view m = method;
    // 0 is the menu itself: hosts send it events such as "opened" and ask for its layout.
    auto known = [&](gint32 id) { return id == 0 || m_menu->entry(id).has_value(); };

    if (m == "GetLayout") {
        gint32 parent = 0, depth = 0;
        g_variant_get_child(parameters, 0, "i", &parent);
        g_variant_get_child(parameters, 1, "i", &depth);
        const VariantPtr names = VariantPtr::adopt(g_variant_get_child_value(parameters, 2));
        const Wanted wanted(names.get());
        if (!known(parent)) return reply.error(invalid_args, "no such menu item");
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        // There is just one level, so any depth but 0 gives all of it: for the root, 1 and -1 both
        // list the entries, while 0 gives the root alone. Asked about entry 3, the answer is that
        // entry with no children.
        if (parent == 0 && depth != 0) {
            for (const auto& entry : m_menu->entries())
                g_variant_builder_add(&children, "v",
                                      g_variant_new("(i@a{sv}@av)", entry.number,
                                                    properties(entry, wanted), no_children()));
        }
        const auto node = m_menu->entry(parent);  // nothing for the menu itself
        reply.value(g_variant_new("(u(i@a{sv}@av))", layout_revision, parent,
                                  properties(node, wanted), g_variant_builder_end(&children)));
    } else if (m == "GetGroupProperties") {
        const VariantPtr ids = VariantPtr::adopt(g_variant_get_child_value(parameters, 0));
        const VariantPtr names = VariantPtr::adopt(g_variant_get_child_value(parameters, 1));
        const Wanted wanted(names.get());
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        GVariantIter iter;
        gint32 id = 0;
        g_variant_iter_init(&iter, ids.get());
        // The answer keeps the order of the request, and an id named twice is answered twice.
        while (g_variant_iter_next(&iter, "i", &id)) {
            if (!known(id)) continue;  // hosts ask for what they knew; it answers what is
            g_variant_builder_add(&result, "(i@a{sv})", id, properties(m_menu->entry(id), wanted));
        }
        reply.value(g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
    } else if (m == "GetProperty") {
        gint32 id = 0;
        const char* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        if (!known(id)) return reply.error(invalid_args, "no such menu item");
        // Builds the full dictionary and looks the name up in it, so the set of valid names is
        // defined in properties() alone. Asking a separator for "label" therefore ends in "no such
        // property".
        const VariantPtr props = VariantPtr::adopt(properties(m_menu->entry(id), Wanted()));
        const VariantPtr value =
            VariantPtr::adopt(g_variant_lookup_value(props.get(), name, nullptr));
        if (!value) return reply.error(invalid_args, "no such property");
        // The lookup has already unwrapped the value from its variant, so "(v)" wraps it again.
        reply.value(g_variant_new("(v)", value.get()));
    } else if (m == "Event") {
        gint32 id = 0;
        const char* event = nullptr;
        g_variant_get_child(parameters, 0, "i", &id);
        g_variant_get_child(parameters, 1, "&s", &event);
        if (!known(id)) return reply.error(invalid_args, "no such menu item");
        // Answered first: the choice may take long, or end the application.
        reply.value(nullptr);
        // Other events, such as "opened", are acknowledged and have no effect.
        if (g_strcmp0(event, "clicked") == 0) m_menu->click(id);
    } else if (m == "EventGroup") {
        const VariantPtr events = VariantPtr::adopt(g_variant_get_child_value(parameters, 0));
        // Clicks are gathered first and carried out after the answer. For a click on 2, a click on
        // 99 and "opened" on 3, with no entry 99, the reply lists 99 and then only 2 is clicked.
        std::vector<gint32> clicked, unknown;
        GVariantIter iter;
        gint32 id = 0;
        const char* event = nullptr;
        g_variant_iter_init(&iter, events.get());
        // The two null pointers skip the event's data and timestamp.
        while (g_variant_iter_next(&iter, "(i&svu)", &id, &event, nullptr, nullptr)) {
            if (!known(id)) {
                unknown.push_back(id);
            } else if (g_strcmp0(event, "clicked") == 0) {
                clicked.push_back(id);
            }
        }
        // Fails only if every event named an unknown item. The first test keeps an empty group,
        // where both counts are 0, from being taken for that.
        if (!unknown.empty() && unknown.size() == g_variant_n_children(events.get()))
            return reply.error(invalid_args, "no such menu items");
        reply.value(g_variant_new("(@ai)", int_array(unknown)));
        for (gint32 number : clicked) m_menu->click(number);
    } else if (m == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(parameters, "(i)", &id);
        if (!known(id)) return reply.error(invalid_args, "no such menu item");
        reply.value(g_variant_new("(b)", FALSE));  // the host's copy is always up to date
    } else if (m == "AboutToShowGroup") {
        const VariantPtr ids = VariantPtr::adopt(g_variant_get_child_value(parameters, 0));
        // Unlike EventGroup, this returns a normal answer even when all the ids are unknown; they
        // are just listed as errors.
        std::vector<gint32> unknown;
        GVariantIter iter;
        gint32 id = 0;
        g_variant_iter_init(&iter, ids.get());
        while (g_variant_iter_next(&iter, "i", &id))
            if (!known(id)) unknown.push_back(id);
        reply.value(g_variant_new("(@ai@ai)", int_array({}), int_array(unknown)));
    } else {
        // GDBus turns undeclared methods away earlier, so this is reached when a method is added
        // to the XML without a branch here.
        reply.error("org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

// GDBus delivers calls in the main context in which create() registered the object, which keeps
// call() on the main thread. The locked pointer keeps the object alive until call() returns, even
// if a click drops its last other owner.
void DbusMenu::on_method(GDBusConnection*, const char*, const char*, const char*,
                         const char* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer data) {
    guarded_method("tray menu call", invocation, [&](MethodReply& reply) {
        if (auto self = lock_weak<DbusMenu>(data)) self->call(method, parameters, reply);
    });
}

GVariant* DbusMenu::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                    const char* name, GError** error, gpointer) {
    // The null given here is the result if the lambda fails, so a failure and an unknown name both
    // end in the error below.
    GVariant* value = guarded("tray menu property", static_cast<GVariant*>(nullptr), [&] {
        const std::string_view n = name;
        if (n == "Version") return g_variant_new_uint32(3);
        if (n == "TextDirection") return g_variant_new_string("ltr");
        if (n == "Status") return g_variant_new_string("normal");
        if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        // The cast gives this return the same type as the others; a bare nullptr would break the
        // deduction of the lambda's return type.
        return static_cast<GVariant*>(nullptr);
    });
    // GDBus expects an error to be set whenever a getter returns null.
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", name);
    return value;
}

}  // namespace pindrel::platform::gtk
