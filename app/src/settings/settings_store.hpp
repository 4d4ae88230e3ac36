#pragma once

#include <filesystem>
#include <optional>

#include "platform/shell.hpp"
#include "settings/settings.hpp"

namespace pindrel::settings {

// settings.json in the application's configuration folder; nothing when that folder cannot be
// resolved. Creates nothing.
std::optional<std::filesystem::path> settings_path(const platform::AppHandle& app);

// Reads settings.json from `path`; any problem yields the defaults. Never writes.
Settings load_settings_file(const std::filesystem::path& path);
Settings load_settings(const platform::AppHandle& app);

// Removes the temporary files that saves cut short by a killed process left beside the file.
// Run at start, before anything saves.
void remove_unfinished_saves(const std::filesystem::path& path);
void remove_unfinished_saves(const platform::AppHandle& app);

// Writes the record to `path`: creates the folder, then replaces the file atomically, so a
// crash or a full disk leaves the old file whole. Answers whether the file was replaced.
bool save_settings_file(const std::filesystem::path& path, const Settings& settings);
// Failures are swallowed: the value stays in memory for the rest of the run.
void save_settings(const platform::AppHandle& app, const Settings& settings);

}  // namespace pindrel::settings
