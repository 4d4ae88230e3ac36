#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/gtk/dbus_export.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/tray_menu.hpp"

namespace pindrel::platform::gtk {

// The tray menu exported as com.canonical.dbusmenu, for hosts that draw the menu themselves.
// Its items are the menu's entries under their numbers, in one flat level below the root (0).
// A host's click goes through the menu's own rule; a change of an entry is signalled to hosts
// from the main thread.
class DbusMenu : public std::enable_shared_from_this<DbusMenu> {
  public:
    // Main thread.
    static Result<std::shared_ptr<DbusMenu>> create(GDBusConnection* bus, std::string path,
                                                    std::shared_ptr<TrayMenu> menu);

  private:
    DbusMenu() = default;
    // Main thread, like everything below.
    void call(const char* method, GVariant* parameters, MethodReply& reply);
    void changed(int number);

    static void on_method(GDBusConnection*, const char*, const char*, const char*,
                          const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                     const char* name, GError** error, gpointer self);

    GObjectPtr<GDBusConnection> m_bus;
    std::string m_path;
    std::shared_ptr<TrayMenu> m_menu;
    ExportedObject m_object;
};

}  // namespace pindrel::platform::gtk
