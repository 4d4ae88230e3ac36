/*
 * Finds, reads and writes settings.json. Each operation comes as a pair: one works on a given
 * path, the other resolves the path from the application first and does nothing, or yields the
 * defaults, when there is none. Loading never reports an error, and failed saves and failed
 * tidying go to the log.
 */
#include "settings/settings_store.hpp"

#include "platform/files.hpp"
#include "platform/log.hpp"

namespace pindrel::settings {

std::optional<std::filesystem::path> settings_path(const platform::AppHandle& app) {
    auto dir = app.config_dir();
    if (!dir) return std::nullopt;
    return *dir / "settings.json";
}

Settings load_settings_file(const std::filesystem::path& path) {
    auto bytes = platform::read_file(path, platform::small_file_limit);
    if (!bytes) return Settings{};
    // Parsing is all or nothing: a single rejected key brings back the defaults for all the flags.
    return parse_settings(*bytes).value_or(Settings{});
}

Settings load_settings(const platform::AppHandle& app) {
    auto path = settings_path(app);
    return path ? load_settings_file(*path) : Settings{};
}

void remove_unfinished_saves(const std::filesystem::path& path) {
    if (auto removed = platform::remove_unfinished_writes(path); !removed)
        platform::log("cannot tidy the settings folder: %s", removed.error().message.c_str());
}

void remove_unfinished_saves(const platform::AppHandle& app) {
    if (auto path = settings_path(app)) remove_unfinished_saves(*path);
}

bool save_settings_file(const std::filesystem::path& path, const Settings& settings) {
    // A failure to create the folder is dropped here; the answer depends on the write alone.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    auto written = platform::write_file_atomically(path, serialize_settings(settings));
    // The change still holds for this run; say why it will not survive it.
    if (!written) platform::log("cannot save the settings: %s", written.error().message.c_str());
    return written.has_value();
}

void save_settings(const platform::AppHandle& app, const Settings& settings) {
    if (auto path = settings_path(app)) (void)save_settings_file(*path, settings);
}

}  // namespace pindrel::settings
