#pragma once

#include "platform/shell.hpp"
#include "settings/settings.hpp"

namespace pindrel {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view minimized_flag = "--minimized";

// Shows, unminimizes and focuses the main window; each step's failure is ignored.
void show_main_window(const platform::AppHandle& app);

// At start: hides the main window when `start_minimized` is on and the process was started
// with the exact argument --minimized.
void apply_start_minimized(const platform::AppHandle& app, const settings::Settings& snapshot);

// The window-event listener: a close request of the main window hides it to the tray while
// `close_to_tray` is on, and ends the application otherwise; a quit request from any window
// (Ctrl+Q) ends the application with 0; changes of the main window's geometry and of any
// window's zoom go to the window state (see window_state.hpp).
void on_window_event(const platform::AppHandle& app, platform::Window& window,
                     platform::WindowEvent& event);

}  // namespace pindrel
