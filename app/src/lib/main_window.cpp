#include "lib/main_window.hpp"

#include <algorithm>

#include "lib/window_state.hpp"
#include "settings/settings_state.hpp"

namespace pindrel {

void show_main_window(const platform::AppHandle& app) {
    auto window = app.window(main_window_label);
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->focus();
}

void apply_start_minimized(const platform::AppHandle& app, const settings::Settings& snapshot) {
    if (!snapshot.start_minimized) return;
    const auto& args = app.arguments();
    // The program path is not an argument.
    if (args.empty() || std::find(args.begin() + 1, args.end(), minimized_flag) == args.end())
        return;
    if (auto window = app.window(main_window_label)) (void)window->hide();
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
        event.veto();
        (void)window.hide();
    } else {
        app.exit(0);
    }
}

}  // namespace pindrel
