/*
 * Turns suggested download names into plain file names, reserves them on disk and follows a
 * download until it is saved or dropped. The tests climb that path: download_file_name strips a
 * suggestion, numbered_file_name builds the alternatives, reserve_download_file takes the first
 * free one, and DownloadFile keeps a reserved empty file and a partial file until complete() or
 * discard(). Tests that touch the disk use a TestFolder of their own and often compare its
 * listing, because a leftover file is as much a failure as a wrong name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/download_file.hpp"
#include "platform/downloads.hpp"
#include "test_folder.hpp"

using pindrel::platform::download_file_name;
using pindrel::platform::DownloadFile;
using pindrel::platform::numbered_file_name;
using pindrel::platform::reserve_download_file;
using pindrel::test_support::read_text;
using pindrel::test_support::TestFolder;
using pindrel::test_support::write_text;
namespace fs = std::filesystem;

namespace {

// The count is in copies, not bytes: 125 copies of a two-byte character make 250 bytes.
std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Sorted because directory_iterator gives no fixed order, and the tests compare whole lists.
std::vector<std::string> entries_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so a link would report its own mode. The mask keeps the setuid, setgid and sticky
// bits, which a check for plain 0644 must be able to see.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Files created while it lives get exactly the modes asked for.
class NoUmask {
  public:
    // umask returns the previous mask as it sets the new one, and the mask belongs to the whole
    // process, so the destructor has to put it back. Under a usual mask of 022, a file requested
    // with 0666 would also show 0644 and hide the mistake.
    NoUmask() : m_old(::umask(0)) {}
    ~NoUmask() { ::umask(m_old); }

  private:
    mode_t m_old;
};

}  // namespace

TEST(DownloadFileName, KeepsOnlyASafeVisibleName) {
    // Characters of two, three and four bytes make the 255-byte cap fall inside a character. With
    // ".txt" kept, 251 bytes remain: 125 two-byte characters use 250, and a 126th would need 252.
    const std::string e_acute = "\xC3\xA9";       // 2 bytes
    const std::string euro = "\xE2\x82\xAC";      // 3 bytes
    const std::string grin = "\xF0\x9F\x98\x80";  // 4 bytes
    // U+FFFD stands in for invalid UTF-8. A sequence cut short becomes one of them, while the
    // overlong form gives one for each of its two bytes and the surrogate one for each of its
    // three. It takes three bytes itself, so a repaired name can grow.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string suggested, expected;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"a/b/c.txt", "c.txt"},
        {"C:\\Users\\me\\file.doc", "file.doc"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\evil.sh", "evil.sh"},
        {"folder/", "download"},
        {".bashrc", "bashrc"},
        {"...", "download"},
        {"  .x", "x"},
        {". . .name", "name"},
        {"", "download"},
        {"keep inner . dots.txt", "keep inner . dots.txt"},
        {"ev\x01il\n.sh\x7F", "evil.sh"},
        {std::string("nul\0l.txt", 9), "null.txt"},
        {"\t.hidden", "hidden"},
        {"a\xC2\x85"
         "b",
         "ab"},  // C1 control
        {"invoice\xE2\x80\xAE"
         "fdp.sh",
         "invoicefdp.sh"},  // right-to-left override
        {"caf" + e_acute + ".txt", "caf" + e_acute + ".txt"},
        {"bad\xFF.txt", "bad" + fffd + ".txt"},
        {"cut\xE2\x82.txt", "cut" + fffd + ".txt"},                    // a truncated sequence
        {"long\xC0\xAF.txt", "long" + fffd + fffd + ".txt"},           // an overlong '/'
        {"sur\xED\xA0\x80.txt", "sur" + fffd + fffd + fffd + ".txt"},  // a surrogate
        {"end\xF0\x9F\x98", "end" + fffd},
        // Capped at 255 bytes, the extension kept, never inside a character.
        {repeat(e_acute, 200) + ".txt", repeat(e_acute, 125) + ".txt"},
        {repeat(euro, 100), repeat(euro, 85)},
        {repeat(grin, 70) + ".tar.gz", repeat(grin, 62) + ".tar.gz"},
        {"a" + repeat(euro, 100) + ".pdf", "a" + repeat(euro, 83) + ".pdf"},
        {"x." + repeat("y", 300), "x." + repeat("y", 253)},  // no room for that "extension"
        {"../" + repeat("n", 300) + ".sh", repeat("n", 252) + ".sh"},
    };
    for (const auto& c : cases) {
        const auto name = download_file_name(c.suggested);
        EXPECT_EQ(name, c.expected) << "suggested: " << c.suggested;
        // The limit counts bytes, as Linux file systems do for a single name: 200 two-byte
        // characters are below 255 characters but take 400 bytes.
        EXPECT_LE(name.size(), 255u) << "suggested: " << c.suggested;
    }
}

// The number goes before the extension, and .tar.gz counts as one extension while a.b.c has only
// .c. In "v1.2 final" and "trailing." nothing after the dot counts as one, so the number goes
// last.
TEST(NumberedFileName, NumbersTheStemAndKeepsTheExtension) {
    const std::string e_acute = "\xC3\xA9";
    const struct {
        std::string name;
        int n;
        std::string expected;
    } cases[] = {
        {"report.pdf", 1, "report (1).pdf"},
        {"report.pdf", 2, "report (2).pdf"},
        {"README", 3, "README (3)"},
        {"backup.tar.gz", 1, "backup (1).tar.gz"},
        {"a.b.c", 12, "a.b (12).c"},
        {"v1.2 final", 1, "v1.2 final (1)"},
        {"trailing.", 1, "trailing. (1)"},
        {repeat(e_acute, 125) + ".txt", 10000, repeat(e_acute, 121) + " (10000).txt"},
        {repeat("z", 255), 7, repeat("z", 251) + " (7)"},
    };
    // Long stems are shortened to make room for the number: " (10000)" takes 8 bytes and ".txt" 4,
    // which leaves 243, enough for 121 two-byte characters (242 bytes).
    for (const auto& c : cases) {
        const auto name = numbered_file_name(c.name, c.n);
        EXPECT_EQ(name, c.expected) << c.name << " #" << c.n;
        EXPECT_LE(name.size(), 255u) << c.name << " #" << c.n;
    }
}

TEST(ReserveDownloadFile, TakesTheFirstFreeNameAndNeverOverwrites) {
    TestFolder folder;
    const fs::path dir = folder.path();
    write_text(dir / "notes.txt", "keep me");
    fs::create_directory(dir / "notes (2).txt");
    // A symbolic link counts as taken, and is not followed.
    fs::create_symlink(dir / "outside", dir / "notes (3).txt");

    // The steps share one folder and depend on their order, as each reservation takes a name from
    // the next. After notes (1).txt, the directory at 2 and the link at 3 are passed over, so the
    // second request gets 4 and the third 5.
    const struct {
        std::string name;
        std::string expected;
    } steps[] = {
        {"notes.txt", "notes (1).txt"}, {"notes.txt", "notes (4).txt"},
        {"notes.txt", "notes (5).txt"}, {"README", "README"},
        {"README", "README (1)"},
    };
    for (const auto& step : steps) {
        auto path = reserve_download_file(dir, step.name);
        ASSERT_TRUE(path) << step.name << ": " << path.error().message;
        EXPECT_EQ(*path, dir / step.expected);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*path))) << *path;
        // The empty file is what holds the name until the download is written.
        EXPECT_EQ(fs::file_size(*path), 0u) << *path;
    }
    EXPECT_EQ(read_text(dir / "notes.txt"), "keep me");
    EXPECT_TRUE(fs::is_directory(dir / "notes (2).txt"));
    // The link at number 3 dangles; creating a file through it would have made "outside" appear.
    EXPECT_FALSE(fs::exists(dir / "outside"));
}

// With the umask cleared, the mode on disk is the one the code asked for, so 0644 cannot come from
// the environment.
TEST(ReserveDownloadFile, IsNeverExecutable) {
    TestFolder folder;
    NoUmask no_umask;
    auto path = reserve_download_file(folder.path(), "tool.sh");
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(mode_of(*path), 0644);
}

// The plain name and the numbers 1 to 10,000 are all taken, 10,001 files in total. The search must
// end with EEXIST and add no file.
TEST(ReserveDownloadFile, GivesUpAfterTenThousandNumberedNames) {
    TestFolder folder;
    write_text(folder.path() / "a.txt", "");
    for (int n = 1; n <= 10'000; ++n)
        write_text(folder.path() / numbered_file_name("a.txt", n), "");
    auto path = reserve_download_file(folder.path(), "a.txt");
    ASSERT_FALSE(path) << *path;
    EXPECT_EQ(path.error().code, EEXIST);
    EXPECT_EQ(entries_in(folder.path()).size(), 10'001u);
}

TEST(ReserveDownloadFile, FailsWhereNoFileCanBeMade) {
    TestFolder folder;
    const fs::path dir = folder.path();
    fs::create_symlink(dir / "gone", dir / "dangling");
    write_text(dir / "plain", "");
    // An empty name, ".." or a name with a separator is refused with EINVAL, not reduced to its
    // last part as download_file_name would do. The folder errors differ: a missing folder or a
    // dangling link to one gives ENOENT, a plain file ENOTDIR.
    const struct {
        fs::path folder;
        std::string name;
        int code;
    } cases[] = {
        {dir / "dangling", "a.txt", ENOENT},
        {dir / "missing", "a.txt", ENOENT},
        {dir / "plain", "a.txt", ENOTDIR},
        {dir, "", EINVAL},
        {dir, "..", EINVAL},
        {dir, "../escape.txt", EINVAL},
    };
    for (const auto& c : cases) {
        auto path = reserve_download_file(c.folder, c.name);
        ASSERT_FALSE(path) << *path;
        EXPECT_EQ(path.error().code, c.code) << c.folder << " " << c.name;
    }
    EXPECT_EQ(entries_in(dir), (std::vector<std::string>{"dangling", "plain"}));
    EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.txt"));
}

TEST(ReserveDownloadFile, FailsInAFolderItCannotWrite) {
    TestFolder folder;
    const fs::path locked = folder.path() / "locked";
    fs::create_directory(locked);
    // The child may run as another user and must be able to pass through the outer folder.
    // Otherwise EACCES could come from there and the test would pass without reaching "locked".
    fs::permissions(folder.path(), fs::perms(0755));
    fs::permissions(locked, fs::perms(0555));
    // Permission bits do not stop root, so the check runs as an ordinary user.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, since a process that has given up root may no longer change
        // it. Leaving through _exit skips the exit handlers and buffered output copied from the
        // parent.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        auto path = reserve_download_file(locked, "a.txt");
        ::_exit(path ? 1 : path.error().code == EACCES ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a file was made, 2: another error, 3: no setuid";
    EXPECT_TRUE(entries_in(locked).empty());
}

TEST(DownloadFile, CompletingMovesThePartialFileOverTheReservedName) {
    TestFolder folder;
    NoUmask no_umask;
    auto file = DownloadFile::create(folder.path(), "data.bin");
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->path(), folder.path() / "data.bin");
    // In the same folder, the partial file can be renamed onto the reserved name without crossing
    // file systems.
    EXPECT_EQ(file->partial().parent_path(), folder.path());
    EXPECT_TRUE(file->partial().filename().string().starts_with(".data.bin."));
    EXPECT_TRUE(file->partial().filename().string().ends_with(".part"));
    EXPECT_EQ(entries_in(folder.path()).size(), 2u);

    // Whatever mode the writer left, the saved file is not executable.
    const std::string bytes(
        "\x7F"
        "ELF\0\x01\xFF payload",
        15);
    // The content has a zero byte in it, hence the explicit length of 15; reading it back shows
    // that nothing stopped at that byte.
    write_text(file->partial(), bytes);
    // Sets setuid, setgid and all execute bits, so complete() has to set the mode itself to arrive
    // at 0644.
    fs::permissions(file->partial(), fs::perms(06777));
    ASSERT_TRUE(file->complete());
    EXPECT_EQ(read_text(folder.path() / "data.bin"), bytes);
    EXPECT_EQ(mode_of(folder.path() / "data.bin"), 0644);
    EXPECT_EQ(entries_in(folder.path()), std::vector<std::string>{"data.bin"});

    // Saved, it outlives its DownloadFile, and the next one of that name is numbered.
    file = DownloadFile::create(folder.path(), "data.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path(), folder.path() / "data (1).bin");
    // Removes both the reserved data (1).bin and its partial file, and leaves the earlier data.bin
    // alone.
    file->discard();
    EXPECT_EQ(entries_in(folder.path()), std::vector<std::string>{"data.bin"});
    EXPECT_EQ(read_text(folder.path() / "data.bin"), bytes);
}

TEST(DownloadFile, AnUnfinishedDownloadLeavesNothing) {
    TestFolder folder;
    const fs::path dir = folder.path();
    {
        // Leaving the scope without complete() has to remove the reserved name as well as the
        // half-written partial file.
        auto dropped = DownloadFile::create(dir, "dropped.txt");
        ASSERT_TRUE(dropped);
        write_text(dropped->partial(), "half");
    }
    EXPECT_TRUE(entries_in(dir).empty()) << "dropped without completing";

    {
        auto gone = DownloadFile::create(dir, "gone.txt");
        ASSERT_TRUE(gone);
        // Without its partial file complete() has nothing to move and must report failure, and the
        // empty reserved file must not remain as if it were the download.
        fs::remove(gone->partial());
        EXPECT_FALSE(gone->complete()) << "no partial file to save";
        gone->discard();
        EXPECT_FALSE(gone->complete()) << "discarded";
    }
    EXPECT_TRUE(entries_in(dir).empty()) << "a failed completion";

    {
        // Something else took the reserved name meanwhile: that file stays.
        auto replaced = DownloadFile::create(dir, "taken.txt");
        ASSERT_TRUE(replaced);
        write_text(dir / "other", "theirs");
        // The rename puts a different file at the reserved path. Clean-up that went by the name
        // alone would delete it.
        fs::rename(dir / "other", replaced->path());
    }
    EXPECT_EQ(entries_in(dir), std::vector<std::string>{"taken.txt"});
    EXPECT_EQ(read_text(dir / "taken.txt"), "theirs");

    // A name of the longest length still has room for its partial file.
    const std::string longest = std::string(251, 'l') + ".txt";
    // The name already takes 255 bytes (251 + 4), and the partial file's name adds a dot, a middle
    // part and ".part", so it cannot contain the whole name.
    auto file = DownloadFile::create(dir, longest);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->path().filename(), longest);
    write_text(file->partial(), "x");
    EXPECT_TRUE(file->complete());
    EXPECT_EQ(read_text(dir / longest), "x");
}
