#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/tray.hpp"

namespace pindrel::platform::gtk {

// The tray icon as a StatusNotifierItem on the session bus, with its menu exported as
// com.canonical.dbusmenu. ItemIsMenu is false, so hosts send Activate for a left click and
// show the menu for a right click. It registers with the StatusNotifierWatcher whenever one
// appears; with none on the bus it waits quietly.
class SniTray : public TrayIcon, public std::enable_shared_from_this<SniTray> {
  public:
    // Main thread. `icons` are the window icon's sizes.
    static Result<std::shared_ptr<SniTray>> create(const TraySpec& spec,
                                                   const std::vector<GdkPixbuf*>& icons);
    ~SniTray() override;

    std::shared_ptr<TrayMenuItem> item(std::string_view id) override;

  private:
    class Item;
    struct Entry {
        TrayMenuEntry entry;
        int dbus_id;
    };

    SniTray() = default;
    Result<void> export_objects();
    // Main thread.
    void update_entry(int dbus_id, const TrayMenuEntry& entry);
    GVariant* entry_properties(const TrayMenuEntry& entry) const;
    GVariant* layout() const;
    GVariant* item_property(const char* name) const;
    void menu_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void item_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void register_with_watcher();
    void popup_menu(int x, int y);

    static void on_method(GDBusConnection*, const char*, const char* path, const char*,
                          const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const char*, const char* path, const char*,
                                     const char* name, GError**, gpointer self);

    TraySpec m_spec;
    std::vector<Entry> m_entries;  // main thread
    guint m_revision = 1;
    GVariant* m_pixmaps = nullptr;
    std::string m_bus_name;
    GObjectPtr<GDBusConnection> m_bus;
    guint m_item_object = 0, m_menu_object = 0, m_owner = 0, m_watch = 0;
    std::vector<std::shared_ptr<Item>> m_items;
};

}  // namespace pindrel::platform::gtk
