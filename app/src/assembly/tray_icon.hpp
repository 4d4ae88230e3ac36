#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/shell.hpp"
#include "platform/tray.hpp"

namespace pindrel {

// Keeps the tray icon for the life of the process.
struct TrayState {
    std::shared_ptr<platform::TrayIcon> icon;
    // The main window was minimized because no tray showed the icon (a panel that starts after
    // the app at login): a tray that comes takes it, as if it had been there.
    bool minimized_for_want_of_tray = false;
};

// The tray icon "main" with its menu: "Open Pindrel", "Settings…", "Check for updates", a
// separator, "Quit Pindrel". Answers the "update" entry, which the update task owns.
platform::Result<std::shared_ptr<platform::TrayMenuItem>> build_tray(
    const platform::AppHandle& app);

void on_tray_menu(const platform::AppHandle& app, const std::string& id);
// The shortest time between two redraws of the unread badge.
inline constexpr std::chrono::milliseconds badge_redraw_interval{250};

// The main window's page shows an unread badge: the tray icon shows it, and so does the main
// window's taskbar button, the newest badge at most once per badge_redraw_interval.
void on_badge_changed(const platform::AppHandle& app, const std::string& window,
                      const platform::BadgeState& badge);
// Only a left-button release on the icon acts: it brings the main window up.
void on_tray_icon(const platform::AppHandle& app, const platform::TrayIconEvent& event);

}  // namespace pindrel
