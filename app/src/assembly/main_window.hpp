#pragma once

#include "common/main_window_defaults.hpp"
#include "platform/shell.hpp"
#include "settings/settings.hpp"

namespace pindrel {

inline constexpr std::string_view minimized_flag = "--minimized";

// Shows, unminimizes and focuses the main window, with the activation token of the user's
// request where there is one; each step's failure is ignored.
void show_main_window(const platform::AppHandle& app, std::string_view activation_token = {});

// Puts the main window away, as its close button does while `close_to_tray` is on: hidden to
// the tray while the desktop shows the tray icon, otherwise minimized, so that the dock or
// task list still brings it back.
void put_main_window_away(const platform::AppHandle& app);

// At start: puts the main window away when `start_minimized` is on and the process was started
// with the exact argument --minimized.
void apply_start_minimized(const platform::AppHandle& app, const settings::Settings& snapshot);

// The tray host appeared or went. A main window hidden to a tray that is no longer shown
// comes back minimized; one minimized for want of a tray, and still minimized, goes to the tray
// that comes.
void on_tray_hosted(const platform::AppHandle& app, bool hosted);

// The window-event listener: a close request of the main window puts it away while
// `close_to_tray` is on, and ends the application otherwise; a quit request from any window
// (Ctrl+Q) ends the application with 0; changes of the main window's geometry and of any
// window's zoom go to the window state (see common/window_state.hpp).
void on_window_event(const platform::AppHandle& app, platform::Window& window,
                     platform::WindowEvent& event);

}  // namespace pindrel
