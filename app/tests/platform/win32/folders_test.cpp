#include "platform/win32/folders.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace pindrel::platform::win32 {
namespace {

// settings.json's folder: the roaming application data the system names (%APPDATA%), then the
// identifier.
TEST(ConfigFolder, IsInTheRoamingApplicationData) {
    wchar_t app_data[MAX_PATH];
    ASSERT_GT(::GetEnvironmentVariableW(L"APPDATA", app_data, MAX_PATH), 0u);
    const auto folder = config_folder("com.pindrel.desktop");
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, std::filesystem::path(app_data) / L"com.pindrel.desktop");
    EXPECT_TRUE(std::filesystem::is_directory(folder->parent_path()));
}

}  // namespace
}  // namespace pindrel::platform::win32
