#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/notifier.hpp"

namespace pindrel::platform::gtk {

// Notices through org.freedesktop.Notifications on the session bus, with the application's
// name and icon. A notice with a click handler offers the "default" action.
class FdoNotifier : public Notifier, public std::enable_shared_from_this<FdoNotifier> {
  public:
    // `icon` may be null. Main thread.
    static std::shared_ptr<FdoNotifier> create(std::string app_name, GdkPixbuf* icon);
    ~FdoNotifier() override;

    // Any thread: the call is made from the main thread; the service's errors are dropped.
    Result<void> show(const Notice& notice) override;

  private:
    FdoNotifier() = default;
    void send(const Notice& notice);
    static void on_signal(GDBusConnection*, const char*, const char*, const char*,
                          const char* signal, GVariant* parameters, gpointer self);

    std::string m_app_name;
    GObjectPtr<GDBusConnection> m_bus;
    GObjectPtr<GdkPixbuf> m_icon;
    guint m_subscription = 0;
    std::mutex m_mutex;
    std::map<guint32, std::function<void()>> m_click_handlers;
};

}  // namespace pindrel::platform::gtk
