#pragma once

#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

namespace pindrel::platform::win32 {

// The user's roaming application data folder (FOLDERID_RoamingAppData).
Result<std::filesystem::path> roaming_folder();

// The user's local application data folder (FOLDERID_LocalAppData): what stays on this machine.
Result<std::filesystem::path> local_folder();

// The user's Downloads folder (FOLDERID_Downloads), wherever the user moved it.
Result<std::filesystem::path> downloads_folder();

// The application's folder in the user's roaming application data (FOLDERID_RoamingAppData), where
// settings.json lives: <roaming>\<identifier>. Creates nothing.
Result<std::filesystem::path> config_folder(std::string_view identifier);

}  // namespace pindrel::platform::win32
