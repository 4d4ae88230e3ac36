#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/bridge.hpp"
#include "platform/shell.hpp"

namespace pindrel::settings {

inline constexpr std::string_view settings_window_label = "settings";

// The seven preferences, start at login as the system reports it now, and the version.
nlohmann::ordered_json settings_view(const platform::AppHandle& app);

// set_setting: start_at_login goes to the system's registration, the seven flags to
// settings.json; anything else is "unknown setting".
platform::CommandResult set_setting(const platform::AppHandle& app, std::string_view key,
                                    bool value);

// Brings the settings window to the front, or creates it.
void open_settings_window(const platform::AppHandle& app);
// Closes the settings window as its close box would, if it is open.
void close_settings(const platform::AppHandle& app);

}  // namespace pindrel::settings
