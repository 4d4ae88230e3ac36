#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <memory>
#include <vector>

#include "platform/gtk/dbusmenu.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/sni_item.hpp"
#include "platform/tray.hpp"
#include "platform/tray_menu.hpp"

namespace pindrel::platform::gtk {

// The tray icon on the session bus: a StatusNotifierItem whose menu is exported as
// com.canonical.dbusmenu, both showing one TrayMenu. Without a session bus there is no tray to
// show the icon in; the menu still exists, and the application runs without the icon.
class SniTray : public TrayIcon {
  public:
    // Main thread. `icons` are the window icon's sizes.
    // `desktop_entry` names the application's desktop entry (<identifier>.desktop), which docks
    // match the launcher count to.
    static Result<std::shared_ptr<SniTray>> create(const TraySpec& spec,
                                                   const std::vector<GdkPixbuf*>& icons,
                                                   std::string desktop_entry);
    ~SniTray() override;

    std::shared_ptr<TrayMenuItem> item(std::string_view id) override { return m_menu->item(id); }
    // The icon and its tooltip, and the launcher's count (com.canonical.Unity.LauncherEntry,
    // which GNOME's and KDE's docks follow).
    Result<void> set_badge(const BadgeState& badge) override;
    // With no session bus there is no tray.
    bool hosted() const override { return m_item && m_item->hosted(); }

  private:
    SniTray() = default;
    void update_launcher(const BadgeState& badge);

    std::string m_launcher_uri;
    BadgeState m_badge;

    std::shared_ptr<TrayMenu> m_menu;
    GObjectPtr<GDBusConnection> m_bus;
    // The item goes first: no host follows its Menu property to a menu that is gone.
    std::shared_ptr<DbusMenu> m_exported_menu;
    std::shared_ptr<SniItem> m_item;
};

}  // namespace pindrel::platform::gtk
