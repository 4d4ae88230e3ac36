#pragma once

#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

namespace pindrel::platform::win32 {

// The user's roaming application data folder (FOLDERID_RoamingAppData).
Result<std::filesystem::path> roaming_folder();

// The application's folder in the user's roaming application data (FOLDERID_RoamingAppData), where
// settings.json lives: <roaming>\<identifier>. Creates nothing.
Result<std::filesystem::path> config_folder(std::string_view identifier);

}  // namespace pindrel::platform::win32
