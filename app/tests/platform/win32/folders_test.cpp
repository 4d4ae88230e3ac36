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

// The web view's data stays on this machine (%LOCALAPPDATA%); downloads go where the user's
// Downloads folder is, in the profile until moved.
TEST(KnownFolders, AreWhereTheSystemSays) {
    struct Case {
        const char* name;
        Result<std::filesystem::path> (*folder)();
        const wchar_t* variable;
        const wchar_t* below;
    };
    const Case cases[] = {
        {"local", local_folder, L"LOCALAPPDATA", L""},
        {"roaming", roaming_folder, L"APPDATA", L""},
        {"downloads", downloads_folder, L"USERPROFILE", L"Downloads"},
    };
    for (const auto& c : cases) {
        wchar_t expected[MAX_PATH];
        ASSERT_GT(::GetEnvironmentVariableW(c.variable, expected, MAX_PATH), 0u) << c.name;
        const auto folder = c.folder();
        ASSERT_TRUE(folder) << c.name << ": " << folder.error().message;
        std::filesystem::path want(expected);
        if (*c.below) want /= c.below;
        EXPECT_EQ(*folder, want) << c.name;
    }
}

}  // namespace
}  // namespace pindrel::platform::win32
