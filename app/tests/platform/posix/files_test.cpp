/*
 * Exercises the replacing of files through a temporary one and the removal of what interrupted
 * writes and old updaters leave behind. The early tests give write_file_atomically links, loops,
 * pipes, sockets and unusual modes; the next two give the clean-up functions folders where
 * leftovers lie among look-alikes that must stay. The last test joins both halves through the
 * settings functions, with a saver process that is killed over and over. Directory entries are
 * counted throughout, since an abandoned temporary file does not show in the content of the
 * target.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <vector>

#include "child_process.hpp"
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

// The write has to find the file at the end of the links and replace that one. Renaming a new file
// onto the path handed over would turn the link into a regular file and leave the real one with
// its old bytes.
TEST(WriteFileAtomically, ReplacesTheFileALinkNamesAndKeepsTheLink) {
    struct Link {
        std::string at;      // inside the test folder
        std::string target;  // as stored in the link; "@" stands for the test folder
    };
    struct Case {
        const char* name;
        std::vector<Link> links;
        std::string written;  // the path handed over
        std::string file;     // where the bytes must land
        bool exists;          // whether that file is there before
    };
    // In "chain", config/settings.json leads to ../repo/current, which is repo/current, and its
    // target v2/settings.json is then read from repo/, giving repo/v2/settings.json. Reading it
    // from config/ would end in config/v2/.
    const Case cases[] = {
        {"relative",
         {{"config/settings.json", "../dotfiles/settings.json"}},
         "config/settings.json",
         "dotfiles/settings.json",
         true},
        {"absolute",
         {{"config/settings.json", "@/dotfiles/settings.json"}},
         "config/settings.json",
         "dotfiles/settings.json",
         true},
        // Each relative target is read from its own link's folder.
        {"chain",
         {{"config/settings.json", "../repo/current"}, {"repo/current", "v2/settings.json"}},
         "config/settings.json",
         "repo/v2/settings.json",
         true},
        {"dangling",
         {{"config/settings.json", "../dotfiles/settings.json"}},
         "config/settings.json",
         "dotfiles/settings.json",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const auto& root = folder.path();
        const auto file = root / c.file;
        std::filesystem::create_directories(file.parent_path());
        if (c.exists) {
            write_text(file, "old");
            // 0640 differs from the 0600 a new file gets, so the mode check below can tell a kept
            // mode from a fresh one.
            ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        }
        for (const auto& link : c.links) {
            std::filesystem::create_directories((root / link.at).parent_path());
            const std::string target =
                link.target.starts_with("@") ? root.string() + link.target.substr(1) : link.target;
            std::filesystem::create_symlink(target, root / link.at);
        }
        // Both counts are taken before the write. A dangling link's target does not exist yet, so
        // its folder must gain exactly one entry, the file itself.
        const std::size_t beside_file = entries_in(file.parent_path()) + (c.exists ? 0 : 1);
        const std::size_t beside_link = entries_in((root / c.written).parent_path());

        ASSERT_TRUE(write_file_atomically(root / c.written, "new bytes"));
        EXPECT_EQ(read_text(file), "new bytes");
        // Reading through the original path shows that the links still lead to the new content.
        EXPECT_EQ(read_text(root / c.written), "new bytes");
        // A link's own mode is 0777: the bits come from the file it names.
        EXPECT_EQ(mode_of(file), c.exists ? 0640u : 0600u) << std::oct << mode_of(file);
        for (const auto& link : c.links) {
            // Every link of the chain is checked, since a write that stopped halfway would replace
            // a middle one.
            EXPECT_TRUE(std::filesystem::is_symlink(root / link.at)) << link.at;
        }
        EXPECT_EQ(entries_in(file.parent_path()), beside_file) << "no temporary file is left";
        EXPECT_EQ(entries_in((root / c.written).parent_path()), beside_link);
    }
}

TEST(WriteFileAtomically, ALinkLoopIsAnErrorThatWritesNothing) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;
    };
    // The second loop returns as "./settings.json", spelled unlike the name it started from, so a
    // check that only compares path texts would not notice it.
    const Case cases[] = {
        {"itself", {{"settings.json", "settings.json"}}},
        {"two", {{"settings.json", "other"}, {"other", "./settings.json"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        for (const auto& [at, target] : c.links)
            std::filesystem::create_symlink(target, folder.path() / at);

        const auto written = write_file_atomically(folder.path() / "settings.json", "new bytes");
        ASSERT_FALSE(written);
        // The caller gets ELOOP, the system's own code for too many links, so a loop can be told
        // from other failures.
        EXPECT_EQ(written.error().code, ELOOP) << written.error().message;
        EXPECT_EQ(entries_in(folder.path()), c.links.size()) << "nothing written or left behind";
        for (const auto& [at, target] : c.links) {
            EXPECT_EQ(std::filesystem::read_symlink(folder.path() / at), target);
        }
    }

    // A long chain that ends is followed.
    TestFolder folder;
    // Builds link0 to link29, each naming the next; link30 does not exist until the write creates
    // it. Thirty links are below Linux's own limit of 40, so a loop guard must not give up this
    // early.
    for (int i = 0; i < 30; ++i) {
        std::filesystem::create_symlink("link" + std::to_string(i + 1),
                                        folder.path() / ("link" + std::to_string(i)));
    }
    ASSERT_TRUE(write_file_atomically(folder.path() / "link0", "end"));
    EXPECT_EQ(read_text(folder.path() / "link30"), "end");
}

// Only a file is replaced. The others are made in the test folder: the same write through a
// link to /dev/null, run as root, would replace the machine's device.
TEST(WriteFileAtomically, ADevicePipeOrSocketStaysAndNothingIsWritten) {
    // The ASSERT macros return from the function they are in, so they need one returning void;
    // here they leave only the lambda.
    const auto make_pipe = [](const std::filesystem::path& at) {
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    };
    const auto make_socket = [](const std::filesystem::path& at) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path is a short fixed array, 108 bytes on Linux, and a deep temporary folder could
        // exceed it. A truncated path would bind the socket somewhere else.
        ASSERT_LT(at.string().size(), sizeof address.sun_path);
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at.c_str());
        // bind creates the socket's entry in the file system, and it stays there after the
        // descriptor is closed.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    };
    // The plus sign turns a lambda without captures into a plain function pointer, the type the
    // table stores.
    const struct {
        const char* name;
        void (*make)(const std::filesystem::path&);
        bool through_link;
    } cases[] = {
        {"a pipe", +make_pipe, false},
        {"a link to a pipe", +make_pipe, true},
        {"a socket", +make_socket, false},
        {"a link to a socket", +make_socket, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const auto node = folder.path() / "node";
        c.make(node);
        const auto file = folder.path() / "window-state.json";
        if (c.through_link) std::filesystem::create_symlink("node", file);
        const auto written_at = c.through_link ? file : node;
        // Taken after the node and the link exist, so any additional entry later comes from the
        // write.
        const std::size_t before = entries_in(folder.path());

        const auto written = write_file_atomically(written_at, "{}");
        ASSERT_FALSE(written);
        // The message names the node even when the write went through the link, so the type check
        // applies to the resolved file.
        EXPECT_EQ(written.error().message, node.string() + " is not a regular file");
        struct stat after {};
        // lstat looks at the node without opening it; opening a pipe for reading would wait for a
        // writer.
        ASSERT_EQ(::lstat(node.c_str(), &after), 0);
        EXPECT_FALSE(S_ISREG(after.st_mode)) << "replaced by a file";
        EXPECT_EQ(entries_in(folder.path()), before) << "nothing written or left behind";
    }
}

TEST(WriteFileAtomically, KeepsReadAndWriteBitsOnly) {
    struct Case {
        mode_t before;
        mode_t after;
    };
    // The expected mode is the old one masked with 0666: 04755 gives 0644, and 06711 gives 0600
    // because group and others had only execute. The special bits and all execute bits go, and no
    // read or write bit is added.
    const Case cases[] = {
        {04755, 0644}, {02775, 0664}, {01777, 0666}, {06711, 0600},
        {0640, 0640},  {0600, 0600},  {0660, 0660},
    };
    for (const auto& c : cases) {
        TestFolder folder;
        const auto file = folder.path() / "settings.json";
        write_text(file, "old");
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        // Some systems silently drop special bits in chmod. The row would then pass without
        // testing anything.
        ASSERT_EQ(mode_of(file), c.before) << "the system kept the bits being tested";

        ASSERT_TRUE(write_file_atomically(file, "new bytes"));
        EXPECT_EQ(read_text(file), "new bytes");
        EXPECT_EQ(mode_of(file), c.after) << std::oct << c.before << " gave " << mode_of(file);
    }

    // A new file is the user's own, whatever the umask allows.
    TestFolder folder;
    // With the umask cleared, 0600 can only come from the mode the code requests. The old mask is
    // restored before the assertions, so a failing one cannot leave later tests with the cleared
    // mask.
    const mode_t umask_before = ::umask(0);
    const auto written = write_file_atomically(folder.path() / "settings.json", "{}");
    ::umask(umask_before);
    ASSERT_TRUE(written);
    EXPECT_EQ(mode_of(folder.path() / "settings.json"), 0600u);
}

// A file its owner made read-only keeps its bytes and its mode, also for root, and also when a
// link names it; nothing is left beside it.
TEST(WriteFileAtomically, AReadOnlyFileStaysAsTheUserLeftIt) {
    // In all of these the owner's write bit is missing; 0466 even lets group and others write, so
    // only the owner's bit decides. The refusal needs a check of its own, as a rename asks for
    // write permission on the folder, not on the file replaced.
    for (const mode_t mode : {0444, 0400, 0555, 0466}) {
        TestFolder folder;
        const auto file = folder.path() / "settings.json";
        write_text(file, "the user's");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        std::filesystem::create_symlink(file, folder.path() / "link.json");
        // Through the link the error must still name the file, which is the one that is read-only.
        for (const auto& named : {file, folder.path() / "link.json"}) {
            const auto written = write_file_atomically(named, "new bytes");
            ASSERT_FALSE(written) << std::oct << mode;
            EXPECT_EQ(written.error().message, file.string() + " is read-only");
        }
        EXPECT_EQ(read_text(file), "the user's");
        EXPECT_EQ(mode_of(file), mode);
        EXPECT_EQ(entries_in(folder.path()), 2u) << "the file and the link only";
    }
}

// What a killed write leaves beside the file a link names goes; anything else stays: other
// names, links (and what they name), and a write another instance has under way.
TEST(RemoveUnfinishedWrites, TakesOnlyTheTemporaryFilesOfThatFile) {
    TestFolder folder;
    const auto& root = folder.path();
    write_text(root / "dotfiles/settings.json", "{}");
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_symlink("../dotfiles/settings.json", root / "config/settings.json");
    write_text(root / "outside", "keep me");
    // A leftover is a dot, the file's name, ".pindrel-" and exactly six letters or digits. AbC12
    // is too short, AbC1234 too long, and AbC-23 has the right length but a hyphen. "Locked" fits
    // the form and stays only because of the lock taken below.
    const std::pair<std::string, bool> entries[] = {
        {".settings.json.pindrel-AbC123", true},  {".settings.json.pindrel-000000", true},
        {".settings.json.pindrel-AbC12", false},  {".settings.json.pindrel-AbC1234", false},
        {".settings.json.pindrel-AbC-23", false}, {".other.json.pindrel-AbC123", false},
        {"settings.json.pindrel-AbC123", false},  {".settings.json.backup", false},
        {".settings.json.AbC123", false},         {".settings.json.pindrel-Locked", false},
    };
    for (const auto& [name, _] : entries) write_text(root / "dotfiles" / name, "partial");
    // The suffixes "Folder" and "LnK000" also fit the form, so these two entries are kept for
    // their type and not for their name.
    std::filesystem::create_directory(root / "dotfiles/.settings.json.pindrel-Folder");
    std::filesystem::create_symlink(root / "outside",
                                    root / "dotfiles/.settings.json.pindrel-LnK000");
    write_text(root / "config/.settings.json.pindrel-AbC123", "beside the link, not the file");
    // A flock lock belongs to the open file and not to the process, so another open in this same
    // process conflicts with it just as one from another instance would. It has to be held until
    // the clean-up returns.
    const int held = ::open((root / "dotfiles/.settings.json.pindrel-Locked").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const auto removed = pindrel::platform::remove_unfinished_writes(root / "config/settings.json");
    ::close(held);
    ASSERT_TRUE(removed) << removed.error().message;
    // Only AbC123 and 000000 in dotfiles/ count; the fitting name in config/ lies beside the link,
    // and the sweep works where the real file is.
    EXPECT_EQ(*removed, 2);
    for (const auto& [name, goes] : entries)
        EXPECT_EQ(std::filesystem::exists(root / "dotfiles" / name), !goes) << name;
    EXPECT_TRUE(std::filesystem::is_directory(root / "dotfiles/.settings.json.pindrel-Folder"));
    EXPECT_TRUE(std::filesystem::is_symlink(root / "dotfiles/.settings.json.pindrel-LnK000"));
    EXPECT_EQ(read_text(root / "outside"), "keep me");
    EXPECT_TRUE(std::filesystem::exists(root / "config/.settings.json.pindrel-AbC123"));
    EXPECT_EQ(read_text(root / "dotfiles/settings.json"), "{}");

    // No folder yet: nothing to do.
    EXPECT_EQ(pindrel::platform::remove_unfinished_writes(root / "none/settings.json"), 0);
}

TEST(RemoveLeftoverFolders, TakesOnlyOldFoldersOfTheGivenNames) {
    TestFolder folder;
    const auto& root = folder.path();
    write_text(root / "outside/file", "keep me");
    // The callback accepts one exact prefix, with its final hyphen. After it, abc123 and ZZZ999
    // qualify, while five or seven characters, or six with a dot among them, do not.
    const auto ours = [](std::string_view prefix) { return prefix == "Pindrel-1.0-updater-"; };
    const auto two_days_ago =
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    for (const char* name : {"Pindrel-1.0-updater-abc123", "Pindrel-1.0-updater-ZZZ999"}) {
        write_text(root / name / "installer", "partial");
        // A folder that goes contains a link to one that must stay, so deleting its content has to
        // remove the link itself and not follow it.
        std::filesystem::create_symlink(root / "outside", root / name / "link");
    }
    for (const char* name : {"Pindrel-1.0-updater-abc12", "Pindrel-1.0-updater-abc1234",
                             "Other-1.0-updater-abc123", "Pindrel-1.0-updater-ab.123"})
        std::filesystem::create_directories(root / name);
    write_text(root / "Pindrel-1.0-updater-file00", "a file, not a folder");
    std::filesystem::create_directory_symlink(root / "outside",
                                              root / "Pindrel-1.0-updater-link00");
    // Runs after the folders are filled, because adding an entry renews a folder's modification
    // time. Links are skipped since last_write_time follows them and would change the target
    // instead.
    for (const auto& entry : std::filesystem::directory_iterator(root))
        if (!entry.is_symlink()) std::filesystem::last_write_time(entry.path(), two_days_ago);
    // Another instance's installer may still run from a recent one.
    std::filesystem::create_directories(root / "Pindrel-1.0-updater-recent");

    // Folders set back 48 hours are past the 24-hour limit; "recent" fits by name and is kept only
    // for its age.
    const auto removed =
        pindrel::platform::remove_leftover_folders(root, ours, std::chrono::hours(24));
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, 2);
    EXPECT_FALSE(std::filesystem::exists(root / "Pindrel-1.0-updater-abc123"));
    EXPECT_FALSE(std::filesystem::exists(root / "Pindrel-1.0-updater-ZZZ999"));
    EXPECT_EQ(entries_in(root), 8u) << "the others, the recent one, the file, the link, outside/";
    EXPECT_EQ(read_text(root / "outside/file"), "keep me");
}

// A save killed at any moment leaves the old record or the new one, whole; the temporary files
// of killed saves are gone after the next start. The saver is a fork of this test calling the
// real start-up tidy and the real save, killed 1,000 times at random moments.
TEST(KilledSaves, LeaveAWholeRecordAndNothingAfterTheNextStart) {
    TestFolder folder;
    const auto path = folder.path() / "config" / "settings.json";
    Settings first;
    // The two records differ in two settings, so a mixture of both would equal neither of the
    // texts compared below.
    Settings second = first;
    second.close_to_tray = !first.close_to_tray;
    second.notify_calls = !first.notify_calls;
    const std::string records[] = {serialize_settings(first), serialize_settings(second)};
    // A whole record has to exist before the first kill, which may come before the saver has
    // written anything.
    ASSERT_TRUE(save_settings_file(path, first));

    // The fixed seed repeats the same delays on each run, though where a kill lands still depends
    // on scheduling. Starting at 0 microseconds lets some kills hit the start-up tidy as well.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> microseconds(0, 4000);
    int killed_during_a_save = 0;
    for (int kill = 0; kill < 1000; ++kill) {
        bool flip = false;
        // The first callback is the start-up tidy, the second the save. flip starts at false and
        // is reversed before use, so a round begins with the second record and alternates from
        // there, which makes successive saves differ.
        pindrel::test_support::kill_at_random_moment(
            random, microseconds, [&] { pindrel::settings::remove_unfinished_saves(path); },
            [&] { (void)save_settings_file(path, (flip = !flip) ? second : first); });
        const std::string text = read_text(path);
        // An empty or truncated file fails too, since the text has to equal one of the two records
        // in full.
        ASSERT_TRUE(text == records[0] || text == records[1])
            << "after kill " << kill << ": " << text;
        // More than one entry means that a temporary file lies beside settings.json, so the kill
        // came between its creation and the rename.
        if (entries_in(path.parent_path()) > 1) ++killed_during_a_save;
    }
    // This tidy runs in the test's own process and is not interrupted, so afterwards only
    // settings.json may be left.
    pindrel::settings::remove_unfinished_saves(path);
    EXPECT_EQ(entries_in(path.parent_path()), 1u);
    // Otherwise the kills missed the moments that matter.
    EXPECT_GT(killed_during_a_save, 0);
    std::printf("%d of 1000 kills left a temporary file\n", killed_during_a_save);
}
