#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pindrel::settings {

// The user's preferences, in the order they are stored and written. All are on by default.
struct Settings {
    bool start_minimized = true;
    bool close_to_tray = true;
    bool notifications = true;
    bool notify_messages = true;
    bool notify_calls = true;
    bool notify_app = true;
    bool notify_updates = true;
    friend bool operator==(const Settings&, const Settings&) = default;
};

struct SettingsField {
    std::string_view key;
    bool Settings::*member;
};

inline constexpr std::array<SettingsField, 7> settings_fields{{
    {"start_minimized", &Settings::start_minimized},
    {"close_to_tray", &Settings::close_to_tray},
    {"notifications", &Settings::notifications},
    {"notify_messages", &Settings::notify_messages},
    {"notify_calls", &Settings::notify_calls},
    {"notify_app", &Settings::notify_app},
    {"notify_updates", &Settings::notify_updates},
}};

// The field for `key` (exact, case-sensitive), or nothing.
const SettingsField* find_settings_field(std::string_view key);

// Reads the bytes of settings.json. Nothing when the file is rejected: not an object or array,
// a known key that is not a boolean or occurs twice, text after the value, invalid JSON.
std::optional<Settings> parse_settings(std::string_view bytes);

// The exact bytes settings.json is written with: two-space indent, the seven keys in order,
// no final line feed.
std::string serialize_settings(const Settings& settings);

}  // namespace pindrel::settings
