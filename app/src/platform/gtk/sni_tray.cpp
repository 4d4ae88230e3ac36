#include "platform/gtk/sni_tray.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <string>

namespace pindrel::platform::gtk {
namespace {

constexpr char item_path[] = "/StatusNotifierItem";
constexpr char menu_path[] = "/MenuBar";
constexpr char item_interface[] = "org.kde.StatusNotifierItem";
constexpr char menu_interface[] = "com.canonical.dbusmenu";
constexpr char watcher_name[] = "org.kde.StatusNotifierWatcher";

constexpr char introspection[] = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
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

GDBusNodeInfo* node_info() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
    return info;
}

// ARGB32 in network byte order, as the StatusNotifierItem wants it.
GVariant* pixmap(GdkPixbuf* source) {
    GdkPixbuf* pixbuf = gdk_pixbuf_get_has_alpha(source)
                            ? GDK_PIXBUF(g_object_ref(source))
                            : gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::string argb;
    argb.reserve(static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guint8* p = pixels + y * stride + x * 4;
            argb.push_back(static_cast<char>(p[3]));
            argb.push_back(static_cast<char>(p[0]));
            argb.push_back(static_cast<char>(p[1]));
            argb.push_back(static_cast<char>(p[2]));
        }
    }
    g_object_unref(pixbuf);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    return g_variant_new("(ii@ay)", width, height, bytes);
}

}  // namespace

class SniTray::Item : public TrayMenuItem {
  public:
    Item(std::weak_ptr<SniTray> tray, int dbus_id, TrayMenuEntry entry)
        : m_tray(std::move(tray)), m_dbus_id(dbus_id), m_entry(std::move(entry)) {}

    Result<void> set_text(const std::string& text) override {
        return change([&](TrayMenuEntry& e) { e.text = text; });
    }
    Result<void> set_enabled(bool enabled) override {
        return change([&](TrayMenuEntry& e) { e.enabled = enabled; });
    }

  private:
    // Any thread: the exported menu changes on the main thread.
    template <class F>
    Result<void> change(F edit) {
        TrayMenuEntry entry;
        {
            std::lock_guard lock(m_mutex);
            edit(m_entry);
            entry = m_entry;
        }
        struct Update {
            std::weak_ptr<SniTray> tray;
            int id;
            TrayMenuEntry entry;
        };
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* update = static_cast<Update*>(data);
                if (auto tray = update->tray.lock()) tray->update_entry(update->id, update->entry);
                return G_SOURCE_REMOVE;
            },
            new Update{m_tray, m_dbus_id, entry},
            [](gpointer data) { delete static_cast<Update*>(data); });
        return {};
    }

    std::weak_ptr<SniTray> m_tray;
    int m_dbus_id;
    std::mutex m_mutex;
    TrayMenuEntry m_entry;
};

Result<std::shared_ptr<SniTray>> SniTray::create(const TraySpec& spec,
                                                 const std::vector<GdkPixbuf*>& icons) {
    std::shared_ptr<SniTray> self(new SniTray);
    self->m_spec = spec;
    int next_id = 1;
    for (const auto& entry : spec.menu) {
        self->m_entries.push_back({entry, next_id});
        if (!entry.separator) self->m_items.push_back(std::make_shared<Item>(self, next_id, entry));
        ++next_id;
    }
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    for (GdkPixbuf* icon : icons) g_variant_builder_add_value(&pixmaps, pixmap(icon));
    self->m_pixmaps = g_variant_ref_sink(g_variant_builder_end(&pixmaps));
    if (auto exported = self->export_objects(); !exported) return std::unexpected(exported.error());
    return self;
}

SniTray::~SniTray() {
    if (m_watch) g_bus_unwatch_name(m_watch);
    if (m_owner) g_bus_unown_name(m_owner);
    if (m_bus && m_item_object) g_dbus_connection_unregister_object(m_bus.get(), m_item_object);
    if (m_bus && m_menu_object) g_dbus_connection_unregister_object(m_bus.get(), m_menu_object);
    if (m_pixmaps) g_variant_unref(m_pixmaps);
}

std::shared_ptr<TrayMenuItem> SniTray::item(std::string_view id) {
    for (std::size_t i = 0, k = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].entry.separator) continue;
        if (m_entries[i].entry.id == id) return m_items[k];
        ++k;
    }
    return nullptr;
}

Result<void> SniTray::export_objects() {
    GErrorPtr error;
    m_bus = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    // No session bus, no tray to show the icon in: the application runs without one.
    if (!m_bus) return {};
    static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
    GDBusInterfaceInfo* item_info = g_dbus_node_info_lookup_interface(node_info(), item_interface);
    GDBusInterfaceInfo* menu_info = g_dbus_node_info_lookup_interface(node_info(), menu_interface);
    // The exported objects point at this tray; it unregisters them before it goes.
    m_item_object = g_dbus_connection_register_object(m_bus.get(), item_path, item_info, &vtable,
                                                      this, nullptr, error.out());
    if (m_item_object)
        m_menu_object = g_dbus_connection_register_object(m_bus.get(), menu_path, menu_info,
                                                          &vtable, this, nullptr, error.out());
    if (!m_item_object || !m_menu_object)
        return fail(std::string("cannot export the tray icon: ") + error.get()->message);

    m_bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    m_owner =
        g_bus_own_name_on_connection(m_bus.get(), m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, nullptr, nullptr);
    // Registers now if a watcher is there, and again each time one appears.
    m_watch = g_bus_watch_name_on_connection(
        m_bus.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer self) {
            static_cast<SniTray*>(self)->register_with_watcher();
        },
        nullptr, this, nullptr);
    return {};
}

void SniTray::register_with_watcher() {
    g_dbus_connection_call(m_bus.get(), watcher_name, "/StatusNotifierWatcher", watcher_name,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", m_bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

GVariant* SniTray::entry_properties(const TrayMenuEntry& entry) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (entry.separator) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry.text.c_str()));
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
    }
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&props);
}

GVariant* SniTray::layout() const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (const auto& e : m_entries) {
        GVariant* child = g_variant_new("(i@a{sv}@av)", e.dbus_id, entry_properties(e.entry),
                                        g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
        g_variant_builder_add(&children, "v", child);
    }
    GVariantBuilder root;
    g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_new("(i@a{sv}@av)", 0, g_variant_builder_end(&root),
                         g_variant_builder_end(&children));
}

void SniTray::update_entry(int dbus_id, const TrayMenuEntry& entry) {
    for (auto& e : m_entries)
        if (e.dbus_id == dbus_id) e.entry = entry;
    if (!m_bus) return;
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_add(&updated, "(i@a{sv})", dbus_id, entry_properties(entry));
    g_dbus_connection_emit_signal(
        m_bus.get(), nullptr, menu_path, menu_interface, "ItemsPropertiesUpdated",
        g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                      g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)),
        nullptr);
}

GVariant* SniTray::item_property(const char* name) const {
    const std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(m_spec.id.c_str());
    if (n == "Title") return g_variant_new_string(m_spec.tooltip.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName" || n == "AttentionIconName") return g_variant_new_string("");
    if (n == "IconPixmap") return g_variant_ref(m_pixmaps);
    if (n == "AttentionIconPixmap")
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (n == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "",
                             g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             m_spec.tooltip.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(menu_path);
    return nullptr;
}

GVariant* SniTray::on_get_property(GDBusConnection*, const char*, const char* path, const char*,
                                   const char* name, GError**, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    if (g_strcmp0(path, item_path) == 0) return self->item_property(name);
    const std::string_view n = name;
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

void SniTray::on_method(GDBusConnection*, const char*, const char* path, const char*,
                        const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    if (g_strcmp0(path, item_path) == 0) {
        self->item_call(method, parameters, invocation);
    } else {
        self->menu_call(method, parameters, invocation);
    }
}

void SniTray::item_call(const char* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::string_view m = method;
    if (m == "Activate") {
        if (m_spec.on_icon)
            m_spec.on_icon({TrayEventKind::click, MouseButton::left, ButtonState::up});
    } else if (m == "SecondaryActivate") {
        if (m_spec.on_icon)
            m_spec.on_icon({TrayEventKind::click, MouseButton::middle, ButtonState::up});
    } else if (m == "ContextMenu") {
        if (m_spec.on_icon)
            m_spec.on_icon({TrayEventKind::click, MouseButton::right, ButtonState::up});
        gint32 x = 0, y = 0;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)")))
            g_variant_get(parameters, "(ii)", &x, &y);
        popup_menu(x, y);
    }
}

// For hosts that ask the item to show its own menu.
void SniTray::popup_menu(int x, int y) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& e : m_entries) {
        GtkWidget* item = e.entry.separator ? gtk_separator_menu_item_new()
                                            : gtk_menu_item_new_with_label(e.entry.text.c_str());
        gtk_widget_set_sensitive(item, e.entry.enabled);
        if (!e.entry.separator) {
            struct Chosen {
                std::weak_ptr<SniTray> tray;
                std::string id;
            };
            g_signal_connect_data(
                item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* chosen = static_cast<Chosen*>(data);
                    if (auto tray = chosen->tray.lock(); tray && tray->m_spec.on_menu)
                        tray->m_spec.on_menu(chosen->id);
                }),
                new Chosen{weak_from_this(), e.entry.id},
                [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); },
                GConnectFlags{});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         g_idle_add(
                             +[](gpointer w) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(w));
                                 return G_SOURCE_REMOVE;
                             },
                             shell);
                     }),
                     nullptr);
    // Hosts give the pointer's position on the screen; there is no event to anchor to.
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_get_default_root_window(), &at,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

void SniTray::menu_call(const char* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation) {
    const std::string_view m = method;
    if (m == "GetLayout") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", m_revision, layout()));
    } else if (m == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(aias)", &ids, nullptr);
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id))
            for (const auto& e : m_entries)
                if (e.dbus_id == id)
                    g_variant_builder_add(&result, "(i@a{sv})", id, entry_properties(e.entry));
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
    } else if (m == "GetProperty") {
        gint32 id = 0;
        const char* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        for (const auto& e : m_entries) {
            if (e.dbus_id != id) continue;
            GVariant* props = entry_properties(e.entry);
            GVariant* value = g_variant_lookup_value(props, name, nullptr);
            g_variant_unref(g_variant_ref_sink(props));
            if (value) {
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
                g_variant_unref(value);
                return;
            }
        }
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                   "no such property");
    } else if (m == "Event") {
        gint32 id = 0;
        const char* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (g_strcmp0(event, "clicked") != 0) return;
        for (const auto& e : m_entries)
            if (e.dbus_id == id && !e.entry.separator && e.entry.enabled && m_spec.on_menu) {
                const std::string chosen = e.entry.id;  // the handler may change the entries
                m_spec.on_menu(chosen);
                return;
            }
    } else if (m == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        std::vector<std::string> chosen;
        gint32 id = 0;
        const char* event = nullptr;
        GVariant* event_data = nullptr;
        guint32 timestamp = 0;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, &event_data, &timestamp)) {
            g_variant_unref(event_data);
            if (g_strcmp0(event, "clicked") != 0) continue;
            for (const auto& e : m_entries)
                if (e.dbus_id == id && !e.entry.separator && e.entry.enabled)
                    chosen.push_back(e.entry.id);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        for (const auto& id_text : chosen)
            if (m_spec.on_menu) m_spec.on_menu(id_text);
    } else if (m == "AboutToShow") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

}  // namespace pindrel::platform::gtk
