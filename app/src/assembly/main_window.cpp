/*
 * Decides whether the main window is shown, hidden to the tray or minimized. Closing it and
 * starting minimized share one path, which hides the window only while a tray shows the icon. When
 * it has to minimize instead, a flag in TrayState remembers this, so that a tray appearing later
 * can take the window over; showing the window clears the flag. The window-event listener also
 * ends the application and passes geometry and zoom changes on to the window state.
 */
#include "assembly/main_window.hpp"

#include <algorithm>
#include <utility>

#include "assembly/tray_icon.hpp"
#include "common/window_state.hpp"
#include "settings/settings_state.hpp"

namespace pindrel {

namespace {

// A tray that has not been made yet counts as not hosted, so the window is minimized and not
// hidden with no icon to bring it back.
bool tray_hosted(const platform::AppHandle& app) {
    return app.has_state<TrayState>() && app.state<TrayState>().icon->hosted();
}

void note_minimized_for_want_of_tray(const platform::AppHandle& app, bool minimized) {
    if (app.has_state<TrayState>()) app.state<TrayState>().minimized_for_want_of_tray = minimized;
}

}  // namespace

void show_main_window(const platform::AppHandle& app, std::string_view activation_token) {
    auto window = app.window(main_window_label);
    if (!window) return;
    // Cleared first, so that a tray appearing later does not hide a window the user has brought
    // up.
    note_minimized_for_want_of_tray(app, false);
    platform::bring_to_front(*window, activation_token);
}

void put_main_window_away(const platform::AppHandle& app) {
    auto window = app.window(main_window_label);
    if (!window) return;
    // Read once, so that the flag and the action below cannot disagree if the tray comes or goes
    // in between.
    const bool hosted = tray_hosted(app);
    note_minimized_for_want_of_tray(app, !hosted);
    if (hosted)
        (void)window->hide();
    else
        (void)window->minimize();
}

// The empty argument list is tested before the search, because begin() + 1 would step past its
// end.
void apply_start_minimized(const platform::AppHandle& app, const settings::Settings& snapshot) {
    if (!snapshot.start_minimized) return;
    const auto& args = app.arguments();
    // The program path is not an argument.
    if (args.empty() || std::find(args.begin() + 1, args.end(), minimized_flag) == args.end())
        return;
    put_main_window_away(app);
}

void on_tray_hosted(const platform::AppHandle& app, bool hosted) {
    auto window = app.window(main_window_label);
    if (!window) return;
    if (hosted) {
        // Still minimized as it was put away: the tray takes it. A window the user brought up
        // since is theirs.
        const bool waiting =
            app.has_state<TrayState>() &&
            std::exchange(app.state<TrayState>().minimized_for_want_of_tray, false);
        // The flag is used up even when the window is no longer minimized. Hiding comes before
        // unminimizing, so the minimized state is lifted while the window is out of sight.
        if (auto minimized = window->is_minimized(); waiting && minimized && *minimized) {
            (void)window->hide();
            (void)window->unminimize();
        }
        return;
    }
    // Hidden means hidden to the tray: nothing else hides the main window.
    if (auto visible = window->is_visible(); visible && !*visible) {
        // Marks the window for the next tray, which then hides it again unless the user has shown
        // it meanwhile.
        note_minimized_for_want_of_tray(app, true);
        (void)window->minimize();
    }
}

void on_window_event(const platform::AppHandle& app, platform::Window& window,
                     platform::WindowEvent& event) {
    using Kind = platform::WindowEventKind;
    if (event.kind == Kind::quit_requested) {
        // Ctrl+Q in any window: as the tray's "Quit Pindrel".
        app.exit(0);
        return;
    }
    if (event.kind == Kind::geometry_changed || event.kind == Kind::zoom_changed) {
        note_window_change(app, window, event.kind);
        return;
    }
    if (window.label() != main_window_label || event.kind != Kind::close_requested) return;
    // Read at each close request, so a changed setting counts from the next close on.
    if (app.state<settings::SettingsState>().snapshot().close_to_tray) {
        event.veto();
        put_main_window_away(app);
    } else {
        app.exit(0);
    }
}

}  // namespace pindrel
