#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/notifier.hpp"

namespace pindrel::platform::gtk {

// Notices through org.freedesktop.Notifications on the session bus, with the application's
// name and icon. A notice with a click handler offers the "default" action. Titles and bodies
// are sent as plain text, escaped when the server reads markup in bodies.
class FdoNotifier : public Notifier, public std::enable_shared_from_this<FdoNotifier> {
  public:
    // `icon` may be null. Main thread.
    // `desktop_entry` names the application's .desktop file (its identifier).
    static std::shared_ptr<FdoNotifier> create(std::string app_name, std::string desktop_entry,
                                               GdkPixbuf* icon);
    ~FdoNotifier() override;

    // Any thread: the call is made from the main thread; the service's errors are dropped.
    Result<void> show(const Notice& notice) override;
    // Any thread, like show(): closes the notice on the server (CloseNotification).
    void withdraw(std::uint64_t tag) override;

  private:
    // What we know of the server's capabilities. Main thread only, like everything below
    // except the click handlers.
    enum class Capabilities { unknown, asking, known };

    FdoNotifier() = default;
    void enqueue(Notice notice);
    void ask_capabilities();
    void answered(std::uint64_t question, GVariant* reply);
    void send(const Notice& notice);
    void withdraw_now(std::uint64_t tag);
    void close_on_server(guint32 id);
    static void on_owner(GDBusConnection*, const char*, const char* owner, gpointer self);
    static void on_no_owner(GDBusConnection*, const char*, gpointer self);
    static void on_signal(GDBusConnection*, const char*, const char*, const char*,
                          const char* signal, GVariant* parameters, gpointer self);

    std::string m_app_name;
    std::string m_desktop_entry;
    GObjectPtr<GDBusConnection> m_bus;
    GObjectPtr<GdkPixbuf> m_icon;
    guint m_subscription = 0;
    guint m_watch = 0;

    Capabilities m_capabilities = Capabilities::unknown;
    bool m_body_markup = false;
    // Numbers the capability questions, so that an answer from a server that has since been
    // replaced is ignored.
    std::uint64_t m_question = 0;
    // Notices shown while the capabilities are asked for.
    std::deque<Notice> m_waiting;

    // Tagged notices: sent and not answered yet (true once withdrawn meanwhile), and the
    // server's ids of those it has shown.
    std::map<std::uint64_t, bool> m_unanswered;
    std::map<std::uint64_t, guint32> m_shown;

    std::mutex m_mutex;
    std::map<guint32, std::function<void(const std::string&)>> m_click_handlers;
    // The activation token a server sends just before it reports a click, by notice id.
    std::map<guint32, std::string> m_activation_tokens;
};

}  // namespace pindrel::platform::gtk
