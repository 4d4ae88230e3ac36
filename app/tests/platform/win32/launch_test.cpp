// The installer's start through the shell, under Wine: a stand-in installer records how it was
// started.
#include "platform/win32/launch.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "platform/program_start.hpp"

namespace pindrel::platform::win32 {
namespace {

// The raw command line, then each argument, as the stand-in wrote them.
std::vector<std::string> recorded(const std::filesystem::path& installer) {
    std::filesystem::path record = installer;
    // Adds to the whole name, keeping the extension: the record is
    // "Pindrel-9.9.9-installer.exe.args", beside the installer.
    record += ".args";
    for (int waited = 0; waited < 200 && !std::filesystem::exists(record); ++waited) ::Sleep(50);
    std::string text;
    {
        // The inner scope closes the stream before the record is removed below.
        std::ifstream in(record, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> pieces;
    // A zero byte ends each piece, so an empty argument survives as an empty piece: "a", zero,
    // zero gives "a" and "". Text after the last zero is dropped.
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
         start = end + 1)
        pieces.push_back(text.substr(start, end - start));
    // Otherwise the next start's wait would end at once on the old record.
    std::filesystem::remove(record);
    return pieces;
}

TEST(OpenProgram, TheInstallerGetsItsParametersExactly) {
    const auto temp = temporary_folder();
    ASSERT_TRUE(temp) << temp.error().message;
    ASSERT_TRUE(std::filesystem::is_directory(*temp)) << temp->string();
    const auto folder = *temp / L"Pindrel-9.9.9-updater-Ab12Cd \u00e9";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    const auto installer = folder / L"Pindrel-9.9.9-installer.exe";
    ASSERT_TRUE(::CopyFileW((test_support::test_folder() + L"argument_recorder.exe").c_str(),
                            installer.c_str(), FALSE));

    // The second list holds what quoting gets wrong most easily: spaces, a quote, a backslash
    // before the closing quote, an empty argument and letters outside ASCII.
    const std::vector<std::vector<std::string>> cases = {
        {"/P", "/UPDATE", "/R", "/ARGS", "--minimized"},
        {"/S", "/UPDATE", "/R", "/ARGS", "with space", "quo\"te", "trail\\", "sp ace\\", "",
         "\xc3\xa9 \xe4\xb8\xad"},
    };
    for (const auto& arguments : cases) {
        ASSERT_TRUE(open_program({installer, arguments, windows_command_line(arguments), {}}));
        auto pieces = recorded(installer);
        ASSERT_GE(pieces.size(), 2u);
        // The first piece is the raw command line and the second the program's own name, so the
        // arguments begin at the third.
        EXPECT_EQ(std::vector<std::string>(pieces.begin() + 2, pieces.end()), arguments);
    }

    // msiexec reads its parameter string itself: it arrives unchanged.
    const std::string msiexec =
        R"(/i "C:\Users\A B\Temp\Pindrel-9.9.9-installer.msi" /passive /promptrestart )"
        R"(AUTOLAUNCHAPP=True LAUNCHAPPARGS="--minimized ""say \""hi\""""")";
    ASSERT_TRUE(open_program({installer, {}, msiexec, {}}));
    const auto pieces = recorded(installer);
    ASSERT_FALSE(pieces.empty());
    EXPECT_TRUE(pieces[0].ends_with(" " + msiexec)) << pieces[0];

    const auto missing = open_program({folder / L"missing.exe", {}, "", {}});
    ASSERT_FALSE(missing);
    // The shell's open call reports failure with a value of 32 or less, and the error carries that
    // value.
    EXPECT_LE(missing.error().code, 32);
    EXPECT_NE(missing.error().message.find("missing.exe"), std::string::npos);
    for (int tries = 0; tries < 100 && std::filesystem::remove_all(folder, ignored) == 0; ++tries)
        ::Sleep(50);  // until the last stand-in has ended
}

}  // namespace
}  // namespace pindrel::platform::win32
