#include "platform/gtk/fdo_notifier.hpp"

namespace pindrel::platform::gtk {
namespace {

constexpr char service[] = "org.freedesktop.Notifications";
constexpr char path[] = "/org/freedesktop/Notifications";

GVariant* image_data(GdkPixbuf* pixbuf) {
    const gsize length = static_cast<gsize>(gdk_pixbuf_get_rowstride(pixbuf)) *
                         static_cast<gsize>(gdk_pixbuf_get_height(pixbuf));
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(pixbuf), length, 1);
    return g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                         gdk_pixbuf_get_rowstride(pixbuf), gdk_pixbuf_get_has_alpha(pixbuf),
                         gdk_pixbuf_get_bits_per_sample(pixbuf), gdk_pixbuf_get_n_channels(pixbuf),
                         bytes);
}

}  // namespace

std::shared_ptr<FdoNotifier> FdoNotifier::create(std::string app_name, GdkPixbuf* icon) {
    std::shared_ptr<FdoNotifier> self(new FdoNotifier);
    self->m_app_name = std::move(app_name);
    if (icon) self->m_icon = GObjectPtr<GdkPixbuf>::adopt(GDK_PIXBUF(g_object_ref(icon)));
    GErrorPtr error;
    self->m_bus = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (self->m_bus)
        self->m_subscription = g_dbus_connection_signal_subscribe(
            self->m_bus.get(), service, service, nullptr, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            on_signal, self.get(), nullptr);
    return self;
}

FdoNotifier::~FdoNotifier() {
    if (m_bus && m_subscription) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

Result<void> FdoNotifier::show(const Notice& notice) {
    if (!m_bus) return fail("no session bus for notifications");
    struct Call {
        std::weak_ptr<FdoNotifier> notifier;
        Notice notice;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            if (auto self = call->notifier.lock()) self->send(call->notice);
            return G_SOURCE_REMOVE;
        },
        new Call{weak_from_this(), notice}, [](gpointer data) { delete static_cast<Call*>(data); });
    return {};
}

void FdoNotifier::send(const Notice& notice) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (notice.on_click) {
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Open");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string("com.pindrel.desktop"));
    if (m_icon) g_variant_builder_add(&hints, "{sv}", "image-data", image_data(m_icon.get()));

    struct Sent {
        std::weak_ptr<FdoNotifier> notifier;
        std::function<void()> on_click;
    };
    g_dbus_connection_call(
        m_bus.get(), service, path, service, "Notify",
        g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), 0u, "", notice.title.c_str(),
                      notice.body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
            GErrorPtr error;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
            if (!reply) return;  // the service's errors are not reported
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            g_variant_unref(reply);
            auto self = sent->notifier.lock();
            if (!self || !sent->on_click) return;
            std::lock_guard lock(self->m_mutex);
            self->m_click_handlers[id] = std::move(sent->on_click);
        },
        new Sent{weak_from_this(), notice.on_click});
}

void FdoNotifier::on_signal(GDBusConnection*, const char*, const char*, const char*,
                            const char* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<FdoNotifier*>(data);
    guint32 id = 0;
    std::function<void()> handler;
    if (g_strcmp0(signal, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        if (g_strcmp0(action, "default") != 0) return;
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        g_variant_get(parameters, "(uu)", &id, nullptr);
    } else {
        return;
    }
    {
        std::lock_guard lock(self->m_mutex);
        auto it = self->m_click_handlers.find(id);
        if (it == self->m_click_handlers.end()) return;
        if (g_strcmp0(signal, "ActionInvoked") == 0) handler = std::move(it->second);
        self->m_click_handlers.erase(it);
    }
    if (handler) handler();
}

}  // namespace pindrel::platform::gtk
