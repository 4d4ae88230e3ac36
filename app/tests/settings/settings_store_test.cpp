#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "platform/files.hpp"
#include "settings/settings_store.hpp"
#include "test_folder.hpp"

using pindrel::platform::write_file_atomically;
using pindrel::settings::load_settings_file;
using pindrel::settings::save_settings_file;
using pindrel::settings::serialize_settings;
using pindrel::settings::Settings;
using pindrel::test_support::entries_in;
using pindrel::test_support::mode_of;
using pindrel::test_support::read_text;
using pindrel::test_support::TestFolder;
using pindrel::test_support::write_text;

TEST(SettingsStore, UnreadableFilesGiveTheDefaultsAndStayUntouched) {
    TestFolder folder;
    const auto file = folder.path() / "settings.json";
    EXPECT_EQ(load_settings_file(file), Settings{}) << "missing";

    std::filesystem::create_directory(file);
    EXPECT_EQ(load_settings_file(file), Settings{}) << "a folder";
    std::filesystem::remove(file);

    // A pipe with no writer would block a plain read forever.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(load_settings_file(file), Settings{}) << "a pipe";
    std::filesystem::remove(file);

    write_text(file, R"({"close_to_tray": 0})");
    EXPECT_EQ(load_settings_file(file), Settings{});
    EXPECT_EQ(read_text(file), R"({"close_to_tray": 0})") << "a rejected file is not rewritten";

    std::string huge(64 << 20, ' ');
    huge.front() = '{';
    huge.back() = '}';
    write_text(file, huge);
    EXPECT_EQ(load_settings_file(file), Settings{});
}

// Settings are read with a limit: a longer file is an invalid one, read no further than one
// byte past the limit, whatever it is or claims to be.
TEST(SettingsStore, FilesLongerThanTheLimitAreInvalid) {
    TestFolder folder;
    const auto file = folder.path() / "settings.json";
    Settings changed;
    changed.close_to_tray = false;
    const std::string valid = serialize_settings(changed);
    const auto padded = [&](std::size_t size) {
        std::string text = valid;
        text.insert(text.size() - 1, size - valid.size(), ' ');
        return text;
    };
    write_text(file, padded(pindrel::platform::small_file_limit));
    EXPECT_EQ(load_settings_file(file), changed) << "a file of the limit exactly";
    write_text(file, padded(pindrel::platform::small_file_limit + 1));
    EXPECT_EQ(load_settings_file(file), Settings{}) << "one byte more";
    EXPECT_EQ(read_text(file).size(), pindrel::platform::small_file_limit + 1) << "untouched";

    // 400 MiB that take no disk, and a file that says it is empty but never ends.
    std::filesystem::remove(file);
    write_text(file, valid);
    ASSERT_EQ(::truncate(file.c_str(), 400 << 20), 0);
    EXPECT_EQ(load_settings_file(file), Settings{}) << "400 MiB";
    std::filesystem::remove(file);
    std::filesystem::create_symlink("/proc/self/pagemap", file);
    EXPECT_EQ(load_settings_file(file), Settings{}) << "a link to /proc/self/pagemap";
}

TEST(SettingsStore, SavingCreatesTheFolderAndWritesTheExactBytes) {
    TestFolder folder;
    const auto file = folder.path() / "config" / "com.pindrel.desktop" / "settings.json";
    Settings changed;
    changed.notify_calls = false;
    ASSERT_TRUE(save_settings_file(file, changed));
    EXPECT_EQ(read_text(file), serialize_settings(changed));
    EXPECT_EQ(load_settings_file(file), changed);

    // Replacing keeps nothing of the old file and leaves no temporary file behind.
    write_text(file, R"({"theme": "dark", "notify_calls": false})");
    ASSERT_TRUE(save_settings_file(file, Settings{}));
    EXPECT_EQ(read_text(file), serialize_settings(Settings{}));
    EXPECT_EQ(entries_in(file.parent_path()), 1u);
}

TEST(SettingsStore, AFailedWriteLeavesTheOldFileWhole) {
    TestFolder folder;
    const auto file = folder.path() / "settings.json";
    Settings old;
    old.close_to_tray = false;
    ASSERT_TRUE(save_settings_file(file, old));
    const std::string before = read_text(file);

    // A disk that fills up part-way through the write: the file size limit stops it after a few
    // bytes (this also holds for root, who ignores permission bits).
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(save_settings_file(file, Settings{}) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save must report the failure";
    EXPECT_EQ(read_text(file), before);
    EXPECT_EQ(entries_in(folder.path()), 1u) << "the temporary file is removed";

    // A configuration folder that cannot be created.
    const auto blocked = folder.path() / "not-a-folder";
    write_text(blocked, "");
    EXPECT_FALSE(save_settings_file(blocked / "settings.json", Settings{}));
}
