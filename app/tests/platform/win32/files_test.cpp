// The file helpers on Windows, under Wine.
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "child_process.hpp"
#include "platform/win32/launch.hpp"
#include "scratch_folder.hpp"

namespace pindrel::platform {
namespace {

// Counts direct entries, files and folders alike, without going into subfolders. Temporary files
// beside the target are therefore counted.
std::size_t entries_in(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

TEST(Win32Files, ReplacedWholeReadBackAndNewFilesNeverOverwrite) {
    test::ScratchFolder scratch(L"pindrel files \u00e9");
    const auto file = scratch.path() / L"settings.json";
    ASSERT_TRUE(write_file_atomically(file, "old"));
    ASSERT_TRUE(write_file_atomically(file, "new bytes"));
    // The limit is inclusive: "new bytes" has 9 bytes, so 9 reads it whole. With 8 the read fails,
    // and does not give back a shortened text that a caller could take for the whole file.
    EXPECT_EQ(read_file(file, 9), "new bytes");
    EXPECT_FALSE(read_file(file, 8)) << "one byte more than the limit";
    EXPECT_EQ(entries_in(scratch.path()), 1u) << "no temporary file is left";
    EXPECT_FALSE(read_file(scratch.path(), small_file_limit)) << "a folder is not a file";
    EXPECT_FALSE(read_file(scratch.path() / L"missing", small_file_limit));

    auto created = NewFile::create(scratch.path() / L"installer.exe", true);
    ASSERT_TRUE(created) << created.error().message;
    const std::uint8_t bytes[] = {'M', 'Z'};
    ASSERT_TRUE(created->write(bytes));
    ASSERT_TRUE(created->finish());
    EXPECT_EQ(read_file(scratch.path() / L"installer.exe", small_file_limit), "MZ");
    EXPECT_FALSE(NewFile::create(scratch.path() / L"installer.exe", true));
    // An existing name is refused with either value of the second argument, and the refusal must
    // come before the old bytes are touched, as the next check shows.
    EXPECT_FALSE(NewFile::create(file, false));
    EXPECT_EQ(read_file(file, small_file_limit), "new bytes");

    // A file the user made read-only keeps its bytes.
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(write_file_atomically(file, "changed"));
    EXPECT_EQ(read_file(file, small_file_limit), "new bytes");
    // Windows refuses to delete a read-only file, so the attribute is taken off before anything
    // clears the folder.
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL));

    const auto folder = create_private_folder(scratch.path(), "Pindrel-9.9.9-updater-");
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    // The prefix has 22 characters and the folder's name 28: six are added to make it unique.
    EXPECT_EQ(folder->filename().wstring().size(),
              std::wstring(L"Pindrel-9.9.9-updater-").size() + 6);
}

TEST(Win32Files, LeftoversGoUnlessHeldOrRecentOrOfOtherNames) {
    test::ScratchFolder scratch(L"pindrel files \u00e9");
    const auto& root = scratch.path();
    // The first two names have the form of an unfinished write for settings.json, the third shares
    // only its beginning, and the last is the settings file itself.
    for (const wchar_t* name : {L".settings.json.pindrel-AbC123", L".settings.json.pindrel-Held00",
                                L".settings.json.backup", L"settings.json"})
        ASSERT_TRUE(write_file_atomically(root / name, "x"));
    // Share mode 0 keeps others from opening or deleting the file while this handle is open, as if
    // a save were still going on.
    HANDLE held = ::CreateFileW((root / L".settings.json.pindrel-Held00").c_str(), GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Just AbC123 goes. The held file, the backup and settings.json make the three entries counted
    // below.
    EXPECT_EQ(remove_unfinished_writes(root / L"settings.json"), 1);
    ::CloseHandle(held);
    EXPECT_FALSE(std::filesystem::exists(root / L".settings.json.pindrel-AbC123"));
    EXPECT_EQ(entries_in(root), 3u);

    const auto old_folder = root / L"Pindrel-1.0-updater-abc123";
    // The inner folder means that a removal working on empty folders alone would fail. It is made
    // before the time is set, because adding an entry renews the outer folder's last write time.
    std::filesystem::create_directories(old_folder / L"inside");
    {
        // Two days old (a folder's time is set through a handle opened for folders).
        HANDLE folder = ::CreateFileW(old_folder.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(folder, INVALID_HANDLE_VALUE);
        FILETIME now;
        ::GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
        // A FILETIME counts steps of 100 ns, 10,000,000 to a second, so 48 hours are
        // 1,728,000,000,000 steps. The two halves are joined first so that the subtraction can
        // borrow from the high one.
        time.QuadPart -= 48ull * 3600 * 10'000'000;
        const FILETIME then{time.LowPart, time.HighPart};
        // Of the three times just the last write is set, so the age below has to be judged by it.
        ASSERT_TRUE(::SetFileTime(folder, nullptr, nullptr, &then));
        ::CloseHandle(folder);
    }
    std::filesystem::create_directories(root / L"Pindrel-1.0-updater-recent");
    // The predicate is given the name without its six last characters:
    // "Pindrel-1.0-updater-abc123" is asked about as "Pindrel-1.0-updater-". "recent" has six
    // letters too, so that folder passes the same question and is kept for its age alone.
    const auto ours = [](std::string_view prefix) { return prefix == "Pindrel-1.0-updater-"; };
    EXPECT_EQ(remove_leftover_folders(root, ours, std::chrono::hours(24)), 1);
    EXPECT_FALSE(std::filesystem::exists(old_folder));
    EXPECT_TRUE(std::filesystem::exists(root / L"Pindrel-1.0-updater-recent"));
}

// A saver killed at random moments (TerminateProcess) 200 times: the file is always one whole
// record, and the next start's tidy leaves nothing else.
TEST(Win32Files, KilledSavesLeaveAWholeRecord) {
    test::ScratchFolder scratch(L"pindrel files \u00e9");
    const auto file = scratch.path() / L"settings.json";
    ASSERT_TRUE(write_file_atomically(file, "{\"first\":true}"));
    // The seed is fixed, so the delays are drawn in the same order on each run; where a kill lands
    // in a save still varies with the machine.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> milliseconds(0, 20);
    int left = 0;
    for (int kill = 0; kill < 200; ++kill) {
        test_support::ChildProcess saver(test_support::test_folder() + L"saver_probe.exe",
                                         {win32::to_utf8(file.wstring())});
        ASSERT_TRUE(saver.started());
        // Waiting for this line puts the delay of 0 to 20 ms after the saver's start-up, where a
        // kill would prove nothing.
        ASSERT_EQ(saver.line(), "saving");
        ::Sleep(static_cast<DWORD>(milliseconds(random)));
        saver.kill();
        const auto text = read_file(file, small_file_limit);
        ASSERT_TRUE(text) << text.error().message;
        // Either record will do, since the kill may come before or after the replacement. An
        // empty, cut or mixed text fails.
        ASSERT_TRUE(*text == "{\"first\":true}" || *text == "{\"second\":true}")
            << "after kill " << kill << ": " << *text;
        if (entries_in(scratch.path()) > 1) ++left;
    }
    EXPECT_TRUE(remove_unfinished_writes(file));
    EXPECT_EQ(entries_in(scratch.path()), 1u);
    // Without a single temporary file seen, no kill is known to have landed inside a save, and the
    // checks above would have passed for nothing.
    EXPECT_GT(left, 0) << "the kills missed every save";
    std::printf("%d of 200 kills left a temporary file\n", left);
}

}  // namespace
}  // namespace pindrel::platform
