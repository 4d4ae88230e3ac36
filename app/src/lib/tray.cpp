/*
 * Creates the tray icon and its menu, and turns input on them into actions on the windows, the
 * updater or the process. The item ids tie the menu in build_tray to the branches of on_tray_menu:
 * an id changed in one place alone leaves its item doing nothing. TrayState, registered here, is
 * how other code reaches the icon.
 */
#include "lib/tray.hpp"

#include "lib/main_window.hpp"
#include "settings/settings_commands.hpp"
#include "updater/update_task.hpp"

namespace pindrel {

platform::Result<std::shared_ptr<platform::TrayMenuItem>> build_tray(
    const platform::AppHandle& app) {
    platform::TraySpec spec{
        .id = "main",
        .tooltip = "Pindrel",
        .menu =
            {
                {.id = "open", .text = "Open Pindrel"},
                {.id = "settings", .text = "Settings\u2026"},
                {.id = "update", .text = "Check for updates"},
                {.id = "", .text = "", .enabled = true, .separator = true},
                {.id = "quit", .text = "Quit Pindrel"},
            },
        .on_menu =
            [weak = app.weak()](const std::string& id) {
                // A strong handle in this callback could keep the application alive through the
                // icon that its own state holds.
                if (auto live = weak.lock()) on_tray_menu(*live, id);
            },
        .on_icon =
            [weak = app.weak()](const platform::TrayIconEvent& event) {
                if (auto live = weak.lock()) on_tray_icon(*live, event);
            },
    };
    auto icon = app.create_tray(spec);
    if (!icon) return std::unexpected(icon.error());
    auto update = (*icon)->item("update");
    if (!update) return platform::fail("the tray menu has no update item");
    // Registered only once the update item is found, so a failed build leaves no TrayState behind.
    app.manage<TrayState>(TrayState{*icon});
    return update;
}

void on_badge_changed(const platform::AppHandle& app, const std::string& window,
                      const platform::BadgeState& badge) {
    if (window != main_window_label) return;
    // Before setup has made the tray there is nothing to draw on.
    if (app.has_state<TrayState>()) (void)app.state<TrayState>().icon->set_badge(badge);
    // Done with or without a tray, so the window gets its badge even before setup has made the
    // icon.
    if (auto main = app.window(main_window_label)) (void)main->show_badge(badge);
}

void on_tray_menu(const platform::AppHandle& app, const std::string& id) {
    if (id == "open") {
        show_main_window(app);
    } else if (id == "settings") {
        settings::open_settings_window(app);
    } else if (id == "update") {
        updater::check_or_install(app);
    } else if (id == "quit") {
        app.exit(0);
    }
}

void on_tray_icon(const platform::AppHandle& app, const platform::TrayIconEvent& event) {
    // Only the release counts; acting on the press as well would show the window twice for one
    // click.
    if (event.kind == platform::TrayEventKind::click &&
        event.button == platform::MouseButton::left && event.state == platform::ButtonState::up)
        show_main_window(app);
}

}  // namespace pindrel
