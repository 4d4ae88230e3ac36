#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/dbus_export.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/page/badge.hpp"
#include "platform/tray_menu.hpp"

namespace pindrel::platform::gtk {

// The tray icon as a StatusNotifierItem on the session bus. ItemIsMenu is false, so hosts send
// Activate for a left click and show the menu at `menu_path` for a right click; a host that
// sends ContextMenu instead gets the menu as a pop-up of our own. The item registers with the
// StatusNotifierWatcher whenever one appears; with none on the bus it waits quietly. It follows
// whether any host shows items (the watcher's IsStatusNotifierHostRegistered and its host
// signals): with no watcher, or a watcher and no host, nothing shows the icon.
class SniItem : public std::enable_shared_from_this<SniItem> {
  public:
    struct Look {
        std::string id;
        std::string title;
        // The icon's sizes.
        std::vector<GdkPixbuf*> icons;
    };

    // Main thread. `menu_path` is where the menu is exported on `bus`.
    static Result<std::shared_ptr<SniItem>> create(
        GDBusConnection* bus, const Look& look, std::string menu_path,
        std::shared_ptr<TrayMenu> menu, std::function<void(const TrayIconEvent&)> on_icon,
        std::function<void(bool hosted)> on_hosted);

    // Main thread. The icon and tooltip with the badge; hosts are told.
    void set_badge(const BadgeState& badge);
    // Main thread. Whether a host shows the icon; true until the bus has said otherwise.
    bool hosted() const { return m_hosted; }

  private:
    SniItem() = default;
    void draw_pixmaps();
    // Main thread, like everything below.
    GVariant* property(std::string_view name) const;
    void call(std::string_view method, GVariant* parameters, MethodReply& reply);
    void register_with_watcher();
    void ask_whether_hosted();
    void set_hosted(bool hosted);
    void pop_up_menu(int x, int y);

    static void on_method(GDBusConnection*, const char*, const char*, const char*,
                          const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                     const char* name, GError** error, gpointer self);

    std::string m_id, m_title, m_tooltip, m_menu_path, m_bus_name;
    std::vector<Image> m_icons;
    BadgeState m_badge;
    VariantPtr m_pixmaps;
    std::shared_ptr<TrayMenu> m_menu;
    std::function<void(const TrayIconEvent&)> m_on_icon;
    std::function<void(bool)> m_on_hosted;
    bool m_hosted = true;
    // Answers to an older question about hosts are not news.
    std::uint64_t m_host_question = 0;
    // The token a host gave for the click it reports next.
    std::string m_activation_token;
    GObjectPtr<GDBusConnection> m_bus;
    // Given up in reverse: first no new registration, then no name, then no object.
    ExportedObject m_object;
    OwnedName m_name;
    NameWatch m_watch;
    SignalSubscription m_host_signals;
};

}  // namespace pindrel::platform::gtk
