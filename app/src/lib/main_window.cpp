/*
 * Decides when the main window is shown, how it is put away and which window events end the
 * application. Putting away means hiding while the tray icon is hosted and minimizing otherwise,
 * asked afresh each time. If the host leaves while the window is hidden, on_tray_hosted minimizes
 * it instead.
 */
#include "lib/main_window.hpp"

#include <algorithm>

#include "lib/tray.hpp"
#include "lib/window_state.hpp"
#include "settings/settings_state.hpp"

namespace pindrel {

namespace {

bool tray_hosted(const platform::AppHandle& app) {
    // The has_state test must come first: until build_tray has registered TrayState there is no
    // icon to ask, and the window is minimized.
    return app.has_state<TrayState>() && app.state<TrayState>().icon->hosted();
}

}  // namespace

void show_main_window(const platform::AppHandle& app, std::string_view activation_token) {
    auto window = app.window(main_window_label);
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->focus(activation_token);
}

void put_main_window_away(const platform::AppHandle& app) {
    auto window = app.window(main_window_label);
    if (!window) return;
    if (tray_hosted(app))
        (void)window->hide();
    else
        (void)window->minimize();
}

void apply_start_minimized(const platform::AppHandle& app, const settings::Settings& snapshot) {
    if (!snapshot.start_minimized) return;
    // The empty test also protects begin() + 1, which would be out of range on an empty list.
    const auto& args = app.arguments();
    // The program path is not an argument.
    if (args.empty() || std::find(args.begin() + 1, args.end(), minimized_flag) == args.end())
        return;
    put_main_window_away(app);
}

void on_tray_hosted(const platform::AppHandle& app, bool hosted) {
    if (hosted) return;
    auto window = app.window(main_window_label);
    if (!window) return;
    // Hidden means hidden to the tray: nothing else hides the main window.
    if (auto visible = window->is_visible(); visible && !*visible) (void)window->minimize();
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
    if (app.state<settings::SettingsState>().snapshot().close_to_tray) {
        // The veto keeps the window in existence, so that show_main_window can find it again.
        event.veto();
        put_main_window_away(app);
    } else {
        app.exit(0);
    }
}

}  // namespace pindrel
