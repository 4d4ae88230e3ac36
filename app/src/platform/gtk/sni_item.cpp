/*
 * Puts a tray icon on a D-Bus connection as a StatusNotifierItem and turns a desktop host's calls
 * into callbacks. create() fills the state, exports the object, asks for a bus name and then
 * watches for the watcher, which is told about the item whenever it appears. Calls and property
 * reads come in through static functions that look the item up again before touching it, since it
 * may have gone by then. Whether a host shows the icon is asked asynchronously, and a shared
 * counter picks out the answer that still counts. A new badge redraws the cached pixmaps, and
 * signals then make hosts fetch them.
 */
#include "platform/gtk/sni_item.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <unistd.h>

#include <string_view>

namespace pindrel::platform::gtk {
namespace {

// Registration passes on only the bus name, so hosts look for the item at this conventional path;
// an export anywhere else would not be found.
constexpr char item_path[] = "/StatusNotifierItem";
constexpr char interface_name[] = "org.kde.StatusNotifierItem";
// Serves both as the watcher's bus name and as the name of its interface, in the calls and in the
// signal subscription.
constexpr char watcher_name[] = "org.kde.StatusNotifierWatcher";
constexpr char watcher_path[] = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description before they reach the item: an unlisted
// member is refused, and so are arguments of another type. The names and types here must therefore
// agree with property() and with the formats call() unpacks.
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
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// Parsed on the first call and kept for the life of the process. The interface returned is
// borrowed from that node, so callers must not free it.
GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
    return g_dbus_node_info_lookup_interface(info, interface_name);
}

// The icon's pixels as straight RGBA, whatever the pixbuf's layout.
Image rgba_image(GdkPixbuf* source) {
    // Both branches yield a reference to own: one more on the source, or a new copy with an opaque
    // alpha channel. FALSE means that no colour is made transparent.
    const auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_get_has_alpha(source) ? GDK_PIXBUF(g_object_ref(source))
                                         : gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
    Image image;
    image.width = gdk_pixbuf_get_width(pixbuf.get());
    image.height = gdk_pixbuf_get_height(pixbuf.get());
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    image.rgba.reserve(static_cast<std::size_t>(image.width * image.height * 4));
    // Copied row by row because the stride may be larger than width * 4: padding at a row's end
    // must not end up among the pixels.
    for (int y = 0; y < image.height; ++y) {
        const guint8* row = pixels + y * stride;
        image.rgba.insert(image.rgba.end(), row, row + image.width * 4);
    }
    return image;
}

// ARGB32 in network byte order, as the StatusNotifierItem wants it.
GVariant* pixmap(const Image& image) {
    std::string argb;
    argb.reserve(image.rgba.size());
    // Moves alpha to the front of each pixel: the bytes 10 20 30 FF become FF 10 20 30. Working on
    // single bytes gives the same order on any processor. The i + 3 bound leaves out an incomplete
    // last pixel.
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        argb.push_back(static_cast<char>(image.rgba[i + 3]));
        argb.push_back(static_cast<char>(image.rgba[i]));
        argb.push_back(static_cast<char>(image.rgba[i + 1]));
        argb.push_back(static_cast<char>(image.rgba[i + 2]));
    }
    // The array copies the bytes, so argb may go at the end of the function. The new value is
    // floating, and the "@ay" below takes it over.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    return g_variant_new("(ii@ay)", image.width, image.height, bytes);
}

// The element type has to be given: an empty array has no element to derive it from.
GVariant* no_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// The order matters: all that property() reads is filled in before the export, and the object is
// exported before a watcher can be told of it. If the export fails, the caller gets the error and
// the half-built item is dropped.
Result<std::shared_ptr<SniItem>> SniItem::create(GDBusConnection* bus, const Look& look,
                                                 std::string menu_path,
                                                 std::shared_ptr<TrayMenu> menu,
                                                 std::function<void(const TrayIconEvent&)> on_icon,
                                                 std::function<void(bool)> on_hosted) {
    // Held by a shared_ptr from the start, because the callbacks registered below and
    // weak_from_this() need one to refer to.
    std::shared_ptr<SniItem> self(new SniItem);
    self->m_on_hosted = std::move(on_hosted);
    self->m_id = look.id;
    self->m_title = look.title;
    self->m_menu_path = std::move(menu_path);
    self->m_menu = std::move(menu);
    self->m_on_icon = std::move(on_icon);
    // The caller keeps its own reference to the bus; adopt() takes one over, so one is added
    // first.
    self->m_bus = GObjectPtr<GDBusConnection>::adopt(G_DBUS_CONNECTION(g_object_ref(bus)));
    // The pixels are copied here, so the item needs none of the caller's pixbufs afterwards.
    for (GdkPixbuf* icon : look.icons) self->m_icons.push_back(rgba_image(icon));
    self->m_tooltip = self->m_title;
    self->draw_pixmaps();

    // The null entry is the property setter: the description declares each property read-only.
    static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
    GErrorPtr error;
    const guint id =
        g_dbus_connection_register_object(bus, item_path, interface_info(), &vtable,
                                          weak_data(self), forget_weak<SniItem>, error.out());
    if (!id) return fail(std::string("cannot export the tray icon: ") + error.get()->message);
    self->m_object = ExportedObject(self->m_bus, id);

    // Process 4242 asks for "org.kde.StatusNotifierItem-4242-1"; the process id keeps instances
    // running side by side apart.
    self->m_bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    self->m_name = OwnedName(g_bus_own_name_on_connection(bus, self->m_bus_name.c_str(),
                                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                                          nullptr, nullptr, nullptr));
    // A host that comes or goes changes whether anything shows the icon.
    self->m_host_signals = SignalSubscription(
        self->m_bus, g_dbus_connection_signal_subscribe(
                         bus, watcher_name, watcher_name, nullptr, watcher_path, nullptr,
                         G_DBUS_SIGNAL_FLAGS_NONE,
                         [](GDBusConnection*, const char*, const char*, const char*,
                            const char* signal, GVariant*, gpointer data) {
                             guarded("tray host signal", [&] {
                                 const std::string_view name = signal;
                                 // The subscription names no member, so the watcher's other
                                 // signals arrive here too. The signal itself is not taken as the
                                 // answer: when one host leaves, another may remain, so the
                                 // watcher is asked.
                                 if (name != "StatusNotifierHostRegistered" &&
                                     name != "StatusNotifierHostUnregistered")
                                     return;
                                 if (auto live = lock_weak<SniItem>(data))
                                     live->ask_whether_hosted();
                             });
                         },
                         weak_data(self), forget_weak<SniItem>));
    // Registers now if a watcher is there, and again each time one appears.
    self->m_watch = NameWatch(g_bus_watch_name_on_connection(
        bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer data) {
            guarded("tray watcher appeared", [&] {
                if (auto live = lock_weak<SniItem>(data)) {
                    // Both messages travel on one connection in order, so the watcher gets the
                    // registration before the question.
                    live->register_with_watcher();
                    live->ask_whether_hosted();
                }
            });
        },
        [](GDBusConnection*, const char*, gpointer data) {
            guarded("tray watcher gone", [&] {
                if (auto live = lock_weak<SniItem>(data)) {
                    // Makes an answer still on its way out of date. If question 3 is open, the
                    // counter moves to 4 and a late reply to 3 cannot turn the icon back to
                    // hosted. This handler also runs at the start when no watcher is there.
                    ++live->m_host_question;
                    live->set_hosted(false);
                }
            });
        },
        weak_data(self), forget_weak<SniItem>));
    return self;
}

// Asks without blocking; the answer reaches set_hosted() later. Each question takes the next
// number and only the newest counts: with 1 and 2 both open, the reply to 1 is dropped because the
// counter stands at 2. The call does not start a watcher that is not running.
void SniItem::ask_whether_hosted() {
    // Travels with the call. The weak pointer keeps an open question from holding the item alive.
    struct Question {
        std::weak_ptr<SniItem> item;
        std::uint64_t number;
    };
    g_dbus_connection_call(
        m_bus.get(), watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Taken over before anything else, so the question is freed on every path, including
            // when the item has gone. A failed call shows up below as an empty reply.
            std::unique_ptr<Question> question(static_cast<Question*>(data));
            const VariantPtr reply = VariantPtr::adopt(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            guarded("tray host answer", [&] {
                auto live = question->item.lock();
                if (!live || question->number != live->m_host_question) return;
                // A watcher that cannot say is taken at its word that it shows items.
                bool hosted = true;
                if (reply) {
                    GVariant* value = nullptr;
                    g_variant_get(reply.get(), "(v)", &value);
                    // "(v)" admits a value of any type, so it is checked before it is read as a
                    // boolean. Anything else leaves the default of true.
                    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                        hosted = g_variant_get_boolean(value) != FALSE;
                    // Unpacking "v" hands out a reference of its own, which is given back here.
                    g_variant_unref(value);
                }
                live->set_hosted(hosted);
            });
        },
        new Question{weak_from_this(), ++m_host_question});
}

// Reports changes only, so repeated answers are silent. The field is set before the callback,
// which may then cause another call here without repeating the report.
void SniItem::set_hosted(bool hosted) {
    if (hosted == m_hosted) return;
    m_hosted = hosted;
    if (m_on_hosted) m_on_hosted(hosted);
}

// Starts from the plain icons each time, so a new badge replaces the old one instead of being
// drawn over it. With no icons the result is a valid empty array, since the builder knows its
// type.
void SniItem::draw_pixmaps() {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    for (const Image& icon : m_icons)
        g_variant_builder_add_value(&pixmaps, pixmap(draw_badge(icon, m_badge)));
    // The builder's result is floating; sinking it gives the member a full reference, so the value
    // outlasts each reply it is sent in.
    m_pixmaps = VariantPtr::adopt(g_variant_ref_sink(g_variant_builder_end(&pixmaps)));
}

// An unchanged badge costs neither drawing nor bus traffic. Tooltip and pixmaps are renewed before
// the signals go out, so a host that reads at once gets the new ones.
void SniItem::set_badge(const BadgeState& badge) {
    if (badge == m_badge) return;
    m_badge = badge;
    m_tooltip = badge_tooltip(m_title, badge);
    draw_pixmaps();
    // Hosts read the properties again when told.
    for (const char* signal : {"NewIcon", "NewToolTip"})
        g_dbus_connection_emit_signal(m_bus.get(), nullptr, item_path, interface_name, signal,
                                      nullptr, nullptr);
}

// Sent without waiting for an answer; whether the icon is shown is learnt from
// ask_whether_hosted().
void SniItem::register_with_watcher() {
    g_dbus_connection_call(m_bus.get(), watcher_name, watcher_path, watcher_name,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", m_bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// Each value returned is one the caller takes over, floating or with a reference of its own. A
// null stands for an unknown name, and on_get_property() makes an error of it.
GVariant* SniItem::property(std::string_view name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(m_id.c_str());
    if (name == "Title") return g_variant_new_string(m_title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName" || name == "AttentionIconName") return g_variant_new_string("");
    // GDBus consumes the reference it is given. Without an extra one, the first read would release
    // the value m_pixmaps still holds.
    if (name == "IconPixmap") return g_variant_ref(m_pixmaps.get());
    if (name == "AttentionIconPixmap") return no_pixmaps();
    // The fields are icon name, icon pixmaps, title and text; the badge's wording goes in the
    // title and the rest stays empty.
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), m_tooltip.c_str(), "");
    // Tells hosts that the item handles activation itself, so a left click arrives as Activate
    // rather than only opening the menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(m_menu_path.c_str());
    return nullptr;
}

// Scroll matches no branch below: it is answered and has no effect.
void SniItem::call(std::string_view method, GVariant* parameters, MethodReply& reply) {
    // Answered first: what the click starts may take long, or end the application.
    reply.value(nullptr);
    auto click = [&](MouseButton button) {
        // A token is for the one click that follows it.
        std::string token = std::exchange(m_activation_token, {});
        if (m_on_icon) m_on_icon({TrayEventKind::click, button, std::move(token)});
    };
    if (method == "ProvideXdgActivationToken") {
        const char* token = nullptr;
        // "&s" only borrows the string from the parameters; the assignment below makes the copy
        // that outlives this call.
        g_variant_get(parameters, "(&s)", &token);
        m_activation_token = token;
    } else if (method == "Activate") {
        click(MouseButton::left);
    } else if (method == "SecondaryActivate") {
        click(MouseButton::middle);
    } else if (method == "ContextMenu") {
        // Reported before the entries are read, so a change the callback makes to the menu is
        // already in the pop-up.
        click(MouseButton::right);
        gint32 x = 0, y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        pop_up_menu(x, y);
    }
}

// For hosts that ask the item to show its own menu. Every entry's click goes through the
// menu's rule, so an entry disabled while the pop-up is open chooses nothing.
void SniItem::pop_up_menu(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;  // no display, nowhere to show it
#ifdef GDK_WINDOWING_WAYLAND
    // A Wayland client can put a pop-up neither at a point of the screen nor up at all without
    // an input event of its own to open it by; the host shows the exported menu instead.
    if (GDK_IS_WAYLAND_DISPLAY(display)) return;
#endif
    GtkWidget* popup = gtk_menu_new();
    // The widgets are a snapshot: later changes to the entries do not alter a pop-up that is
    // already open.
    for (const auto& e : m_menu->entries()) {
        GtkWidget* entry = e.entry.separator ? gtk_separator_menu_item_new()
                                             : gtk_menu_item_new_with_label(e.entry.text.c_str());
        gtk_widget_set_sensitive(entry, e.entry.enabled);
        if (!e.entry.separator) {
            // One for each entry, freed along with its signal handler. The weak pointer lets a
            // pop-up outlive the item; a click then does nothing.
            struct Chosen {
                std::weak_ptr<SniItem> item;
                int number;
            };
            g_signal_connect_data(
                entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    guarded("tray pop-up entry", [&] {
                        const auto* chosen = static_cast<Chosen*>(data);
                        if (auto live = chosen->item.lock()) live->m_menu->click(chosen->number);
                    });
                }),
                new Chosen{weak_from_this(), e.number},
                [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); },
                GConnectFlags{});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(popup), entry);
    }
    gtk_widget_show_all(popup);
    // Destroyed once it closes; later, since the entry's "activate" comes after "deactivate".
    g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         guarded("tray pop-up closed", [&] {
                             // The added reference keeps the widget valid until the idle task has
                             // run, even if something else destroys it first; it is dropped when
                             // the source is removed. The task runs once.
                             g_idle_add_full(
                                 G_PRIORITY_DEFAULT_IDLE,
                                 [](gpointer widget) -> gboolean {
                                     guarded("tray pop-up destroy",
                                             [&] { gtk_widget_destroy(GTK_WIDGET(widget)); });
                                     return G_SOURCE_REMOVE;
                                 },
                                 g_object_ref(shell), g_object_unref);
                         });
                     }),
                     nullptr);
    // Hosts give the pointer's position on the screen; there is no event to anchor to.
    GdkRectangle at{x, y, 1, 1};
    // Relative to the root window, x and y are screen coordinates. Both anchors are top left, so a
    // click at (1800, 20) puts the menu's top left corner there, unless GTK has to move it to fit.
    gtk_menu_popup_at_rect(GTK_MENU(popup), gdk_get_default_root_window(), &at,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

// Holds the item for the length of the call, so a click that makes its owner let go of it does not
// destroy it halfway through.
void SniItem::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    guarded_method("tray icon call", invocation, [&](MethodReply& reply) {
        if (auto self = lock_weak<SniItem>(data)) self->call(method, parameters, reply);
    });
}

GVariant* SniItem::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* name, GError** error, gpointer data) {
    GVariant* value = guarded("tray icon property", static_cast<GVariant*>(nullptr), [&] {
        auto self = lock_weak<SniItem>(data);
        return self ? self->property(name) : nullptr;
    });
    // GDBus expects an error whenever the value is null. An unknown name, an item that has gone
    // and an exception caught above all end in this one answer.
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", name);
    return value;
}

}  // namespace pindrel::platform::gtk
