/*
 * Checks the last step of an update: telling a package's kind by its first bytes, writing its
 * installer into a new folder, and working out the program and arguments that start it. The
 * helpers for kinds, arguments and quoting are checked with plain values. The PrepareInstall tests
 * sign a package with a key of their own, pass it through prepare_install and then look at the
 * disk, both for what was written and for what must not be left behind. No installer is ever
 * started, so a few bytes with the right beginning are enough for a package.
 */
#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <csignal>
#include <random>

#include "child_process.hpp"
#include "minisign_signer.hpp"
#include "test_folder.hpp"

namespace pindrel::updater {
namespace {

using test_support::bytes_of;
using test_support::entries_in;
using test_support::MinisignSigner;
using test_support::mode_of;
using test_support::read_text;
using test_support::signed_as;
using test_support::TestFolder;
using test_support::write_text;

TEST(PackageKind, IsToldByTheFirstBytes) {
    // A compound file needs its full eight-byte mark, so seven bytes are unsupported, as is a lone
    // "M". The ELF text is split in two because "\x7FE" would be read as one longer hex escape.
    // The texts end at their first zero byte when they become strings, so a row cannot hold one.
    const std::pair<std::string, PackageKind> cases[] = {
        {"MZ\x90", PackageKind::windows_executable},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", PackageKind::windows_installer},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A", PackageKind::unsupported},
        {"PK\x03\x04", PackageKind::zip},
        {"PK\x05\x06", PackageKind::zip},
        {"PK\x07\x08", PackageKind::zip},
        {"PK00PK\x03\x04", PackageKind::zip},
        {"PK\x01\x02", PackageKind::unsupported},
        {"\x7F"
         "ELF\x02",
         PackageKind::elf_executable},
        {"#!/bin/sh\n", PackageKind::script},
        {"M", PackageKind::unsupported},
        {"", PackageKind::unsupported},
        {"<html>", PackageKind::unsupported},
    };
    for (const auto& [head, kind] : cases) EXPECT_EQ(package_kind(bytes_of(head)), kind) << head;
}

TEST(InstallerArguments, FollowTheModeAndRelaunch) {
    const std::vector<std::string> minimized{"--minimized"};
    using V = std::vector<std::string>;
    EXPECT_EQ(executable_installer_arguments(InstallerMode::passive, true, minimized),
              (V{"/P", "/UPDATE", "/R", "/ARGS", "--minimized"}));
    // /ARGS stays even with nothing after it; it goes with the relaunch, not with the arguments.
    EXPECT_EQ(executable_installer_arguments(InstallerMode::passive, true, {}),
              (V{"/P", "/UPDATE", "/R", "/ARGS"}));
    EXPECT_EQ(executable_installer_arguments(InstallerMode::quiet, true, minimized),
              (V{"/S", "/UPDATE", "/R", "/ARGS", "--minimized"}));
    // Without a relaunch there is no program to receive them, so the app's own arguments are
    // dropped.
    EXPECT_EQ(executable_installer_arguments(InstallerMode::passive, false, minimized),
              (V{"/P", "/UPDATE"}));

    const auto msi =
        msiexec_start("C:\\Users\\A B\\Temp\\Pindrel-9.9.9-installer.msi", InstallerMode::passive,
                      true, {"--minimized", "say \"hi\""}, "C:\\Windows");
    EXPECT_EQ(msi.program.string(), "C:\\Windows\\System32\\msiexec.exe");
    // The app's arguments are quoted twice. First they become one command line, --minimized "say
    // \"hi\"", and then each quote in it is doubled because the whole stands inside the quoted
    // LAUNCHAPPARGS value. The five quotes at the end are two doubled ones and the one that closes
    // the value.
    EXPECT_EQ(msi.windows_parameters,
              R"(/i "C:\Users\A B\Temp\Pindrel-9.9.9-installer.msi" /passive /promptrestart )"
              R"(AUTOLAUNCHAPP=True LAUNCHAPPARGS="--minimized ""say \""hi\""""")");
    // With no relaunch both properties are left out, and a path without spaces stays unquoted.
    EXPECT_EQ(
        msiexec_start("x.msi", InstallerMode::quiet, false, {}, std::nullopt).windows_parameters,
        "/i x.msi /quiet /promptrestart");
    // With no system root given, the bare name is left for the system to find.
    EXPECT_EQ(msiexec_start("x.msi", InstallerMode::passive, false, {}, std::nullopt).program,
              "msiexec.exe");
}

// Each argument must come back whole from CommandLineToArgvW.
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    // Backslashes are doubled only where a quote follows: in a\\"b c the two become four, and a
    // fifth escapes the quote itself. A backslash at the end of a quoted argument is doubled too,
    // or it would escape the closing quote. An empty argument needs its "" or it would vanish from
    // the line.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"/P", "/UPDATE", "--minimized"}, "/P /UPDATE --minimized"},
        {{"C:\\Program Files\\Pindrel\\x.exe"}, R"("C:\Program Files\Pindrel\x.exe")"},
        {{""}, R"("")"},
        {{"a\"b"}, R"("a\"b")"},
        {{"C:\\dir with space\\"}, R"("C:\dir with space\\")"},
        {{"a\\\\\"b c"}, R"("a\\\\\"b c")"},
        {{"a\\b", "tab\there"}, "a\\b \"tab\there\""},
        {{"line\nbreak"}, "\"line\nbreak\""},
    };
    for (const auto& [arguments, line] : cases)
        EXPECT_EQ(platform::windows_command_line(arguments), line);
}

// Builds an archive in memory, with the entries in the order given. A name that ends in a slash
// makes a folder, and its content is ignored.
std::vector<std::uint8_t> zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Closing the archive gives up its hold on the buffer. This second reference keeps the buffer
    // alive so that the finished bytes can be read back.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    std::vector<std::string> contents;  // read when the archive is closed
    // libzip is given pointers into these strings, and growing the vector would move them, short
    // strings with their characters inside. Room for every entry up front keeps the pointers valid
    // until the archive is closed.
    contents.reserve(entries.size());
    for (const auto& [name, content] : entries) {
        if (name.ends_with('/')) {
            EXPECT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0) << name;
            continue;
        }
        contents.push_back(content);
        // The final 0 leaves the bytes in our ownership; libzip does not free them.
        zip_source_t* data =
            zip_source_buffer(archive, contents.back().data(), contents.back().size(), 0);
        EXPECT_GE(zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    // The entries are read and the archive is written here, so the buffer has nothing to give
    // before this.
    EXPECT_EQ(zip_close(archive), 0);
    zip_source_open(buffer);
    // The size is the position at the end; going back to the start is needed before reading.
    zip_source_seek(buffer, 0, SEEK_END);
    const auto size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    // Gives back the reference kept above.
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

class PrepareInstall : public ::testing::Test {
  protected:
    // Signs the package and describes it as release 9.9.9. The request only views m_package, so a
    // further call changes the bytes under an earlier request: use each one before making the
    // next.
    InstallRequest request(const std::vector<std::uint8_t>& package, bool windows = false) {
        m_package = package;
        return {.update = {.version = "9.9.9",
                           .current_version = "0.1.9",
                           .entry = {"https://example.invalid/p",
                                     signer.sign(m_package, false, signed_as("9.9.9"))},
                           .platform_keys = {windows ? "windows-x86_64" : "linux-x86_64"},
                           .notes = {},
                           .pub_date = {}},
                .package = m_package,
                .public_key = signer.public_key(),
                .package_name = "Pindrel",
                .app_arguments = {"--minimized"},
                .mode = InstallerMode::passive,
                .relaunch = true,
                .windows = windows,
                .temp_folder = temp(),
                .system_root = std::nullopt};
    }
    // One level below the test's folder, so that the keys are not counted among its entries and a
    // file that escapes upwards still lands where a test can see it.
    std::filesystem::path temp() const { return folder.path() / "tmp"; }
    void SetUp() override { std::filesystem::create_directories(temp()); }

    // Must stay ahead of signer, which puts its keys in here; being destroyed last, it also
    // outlives the signer.
    TestFolder folder;
    MinisignSigner signer{folder.path() / "keys"};
    std::vector<std::uint8_t> m_package;
};

TEST_F(PrepareInstall, WritesTheInstallerIntoANewPrivateFolder) {
    const std::string script = "#!/bin/sh\necho installing\n";
    auto start = prepare_install(request(bytes_of(script)));
    ASSERT_TRUE(start) << start.error().message;
    const auto installer = start->program;
    const std::string folder_name = installer.parent_path().filename().string();
    EXPECT_EQ(installer.parent_path().parent_path(), temp());
    ASSERT_TRUE(folder_name.starts_with("Pindrel-9.9.9-updater-")) << folder_name;
    const std::string suffix = folder_name.substr(std::string("Pindrel-9.9.9-updater-").size());
    // Six letters or digits, chosen anew for each install, keep two installs of one release apart.
    EXPECT_EQ(suffix.size(), 6u);
    EXPECT_EQ(
        suffix.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
        std::string::npos);
    EXPECT_EQ(installer.filename(), "Pindrel-9.9.9-installer");
    // Only the owner may enter the folder or touch the installer, and the file has to be
    // executable to be started.
    EXPECT_EQ(mode_of(installer.parent_path()), 0700u);
    EXPECT_EQ(mode_of(installer), 0700u);
    EXPECT_EQ(read_text(installer), script);
    EXPECT_EQ(start->arguments,
              (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--minimized"}));

    // On Windows the same steps give the .exe and .msi names.
    auto exe = prepare_install(request(bytes_of("MZ windows"), true));
    ASSERT_TRUE(exe) << exe.error().message;
    EXPECT_EQ(exe->program.filename(), "Pindrel-9.9.9-installer.exe");
    // For Windows the arguments come as one ready command line instead of a list.
    EXPECT_EQ(exe->windows_parameters, "/P /UPDATE /R /ARGS --minimized");
    auto msi = prepare_install(request(bytes_of("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi"), true));
    ASSERT_TRUE(msi) << msi.error().message;
    // The package itself is not the program here: msiexec is, and the request names no system
    // root, hence the bare name.
    EXPECT_EQ(msi->program, "msiexec.exe");
    EXPECT_NE(msi->windows_parameters.find("Pindrel-9.9.9-installer.msi /passive /promptrestart"),
              std::string::npos);
}

TEST_F(PrepareInstall, WritesNothingForAPackageThatCannotBeInstalled) {
    auto tampered = request(bytes_of("#!/bin/sh\necho installing\n"));
    const auto original = m_package;
    m_package[3] = 'X';  // the span in the request sees the changed bytes
    EXPECT_FALSE(prepare_install(tampered));
    m_package = original;
    // This one and the next are properly signed; they fail because the kind does not suit the
    // platform, an .exe on Linux and a script on Windows.
    EXPECT_FALSE(prepare_install(request(bytes_of("MZ windows only"))));
    EXPECT_FALSE(prepare_install(request(bytes_of("#!/bin/sh\n"), true))) << "not on Windows";
    EXPECT_FALSE(prepare_install(request(bytes_of("<html>not a package</html>"))));
    // Not even an empty folder may remain.
    EXPECT_EQ(entries_in(temp()), 0u);

    // Verified again here: a package signed as another release or for another platform is
    // never written, whatever the description says.
    for (const std::string& comment : {std::string("timestamp:1 file:package"), signed_as("0.1.8"),
                                       signed_as("9.9.9", "windows-x86_64")}) {
        auto relabelled = request(bytes_of("#!/bin/sh\necho installing\n"));
        // Signed by the right key over the same bytes, so only the trusted comment can be the
        // reason for the refusal. A comment that names no release at all is refused as well.
        relabelled.update.entry.signature = signer.sign(m_package, false, comment);
        EXPECT_FALSE(prepare_install(relabelled)) << comment;
    }
    EXPECT_EQ(entries_in(temp()), 0u);
}

TEST_F(PrepareInstall, TakesTheOneInstallerOutOfAnArchive) {
    auto start = prepare_install(request(
        zip_of({{"readme.txt", "read me"}, {"bin/", ""}, {"bin/setup", "#!/bin/sh\necho hi\n"}})));
    ASSERT_TRUE(start) << start.error().message;
    EXPECT_EQ(start->program.filename(), "setup");
    EXPECT_EQ(start->program.parent_path().filename(), "bin");
    EXPECT_EQ(read_text(start->program), "#!/bin/sh\necho hi\n");
    // The whole archive is unpacked with its folders, not just the installer, so files it needs
    // are found beside it.
    EXPECT_EQ(read_text(start->program.parent_path().parent_path() / "readme.txt"), "read me");
    // The folder to clean up is the top one, two levels above bin/setup, not the one that holds
    // the installer.
    EXPECT_EQ(start->scratch_folder, start->program.parent_path().parent_path());

    auto windows = prepare_install(request(zip_of({{"Pindrel-setup.exe", "MZ..."}}), true));
    ASSERT_TRUE(windows) << windows.error().message;
    EXPECT_EQ(windows->program.filename(), "Pindrel-setup.exe");
}

// Entries that would land outside the folder fail the whole install; nothing lands outside.
TEST_F(PrepareInstall, RefusesArchivesThatLeaveTheirFolder) {
    // The requests are for Linux, yet backslashes and drive names are refused there too.
    // "setup:stream" would name a stream of a file on Windows. The last three rows stay inside the
    // folder but still fail: a file used as a folder, two installers to choose from, and none.
    const std::vector<std::vector<std::pair<std::string, std::string>>> archives = {
        {{"../escaped", "#!/bin/sh\n"}},
        {{"bin/../../escaped", "#!/bin/sh\n"}},
        {{"..\\escaped", "#!/bin/sh\n"}},
        {{folder.path().string() + "/escaped", "#!/bin/sh\n"}},
        {{"C:escaped", "#!/bin/sh\n"}},
        // A drive further in: on Windows, appending a part with a root name replaces the path.
        {{"a/D:/escaped", "#!/bin/sh\n"}},
        {{"sub/D:escaped", "#!/bin/sh\n"}},
        {{"sub\\D:\\escaped", "#!/bin/sh\n"}},
        {{"setup:stream", "#!/bin/sh\n"}},
        {{"a", "file"}, {"a/setup", "#!/bin/sh\n"}},
        {{"one", "#!/bin/sh\n"}, {"two", "#!/bin/sh\n"}},
        {{"readme.txt", "no installer"}},
    };
    for (const auto& entries : archives) {
        EXPECT_FALSE(prepare_install(request(zip_of(entries)))) << entries.front().first;
        // The absolute name would land here; "../escaped" would land in temp() and show up in the
        // count below.
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "escaped"));
        // What was unpacked before the failure goes with its folder.
        EXPECT_EQ(entries_in(temp()), 0u) << entries.front().first;
    }
    // Has the mark of a zip, so it passes as one by kind and fails only when it is opened.
    EXPECT_FALSE(prepare_install(request(bytes_of("PK\x03\x04 but not an archive"))));

    // One name twice (libzip will not write that, so the second name is patched in).
    auto twice = zip_of({{"setup", "#!/bin/sh\n"}, {"setuX", "replaces the installer"}});
    // A zip holds each name twice, beside the content and in the directory at the end, so the
    // search goes on after the first match. The new name is as long as the old one, which keeps
    // every offset in the archive right.
    for (std::size_t at = 0; at + 5 <= twice.size(); ++at)
        if (std::equal(twice.begin() + static_cast<std::ptrdiff_t>(at),
                       twice.begin() + static_cast<std::ptrdiff_t>(at + 5), "setuX"))
            twice[at + 4] = 'p';
    // Signed after the patching, so the refusal is not about the signature.
    EXPECT_FALSE(prepare_install(request(twice)));
}

// An install killed while it writes its folder (a large package takes a while) leaves a folder
// that a later install removes (once a day old) before it makes its own, so later runs neither
// trip on them nor pile them up. The installer is a fork of this test, killed 200 times at random
// moments.
TEST_F(PrepareInstall, FoldersOfKilledInstallsGoWithTheNextOne) {
#if defined(__SANITIZE_THREAD__)
    // Forked from a process under ThreadSanitizer, the installer never got as far as writing
    // its folder within the test's moments; the core and dev builds run this.
    GTEST_SKIP() << "forked installers do not run under ThreadSanitizer";
#endif
    std::string script = "#!/bin/sh\n";
    // 4 << 20 is 4,194,304 bytes, enough for the writing to take a while and be caught halfway.
    // The padding is one long shell comment.
    script.resize(4 << 20, '#');
    const InstallRequest large = request(bytes_of(script));
    // Shares our prefix, but "other" has five characters where an install's own suffix has six, so
    // it must be left alone.
    write_text(temp() / "Pindrel-9.9.9-updater-other" / "not ours", "stays");
    // A fixed seed repeats the same moments, though not what the child has reached by then.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> microseconds(0, 30000);
    // On a loaded machine a child may not get that far within the first moments: the kills then
    // go on, later and later, until some left a folder behind.
    std::uniform_int_distribution<int> later(30000, 300000);
    int folders_left = 0;
    for (int kill = 0; kill < 200 || (folders_left == 0 && kill < 400); ++kill) {
        test_support::kill_at_random_moment(
            random, kill < 200 ? microseconds : later, [] {},
            [&] { (void)prepare_install(large); });
        // Less one for the folder that was there before. The folders are too young for the
        // installs in this loop to remove.
        folders_left = std::max(folders_left, static_cast<int>(entries_in(temp())) - 1);
    }
    // Without a folder left behind, the rest would pass without having shown anything.
    EXPECT_GT(folders_left, 0) << "the kills missed every install";
    // A day later, the next install: what the kills left goes, another product's folder stays.
    std::filesystem::create_directories(temp() / "Pindrel-Nightly-3.0-updater-abc123");
    // 25 hours puts each folder just past the one-day limit. The two foreign ones are aged as
    // well, so it is their names that must save them.
    for (const auto& entry : std::filesystem::directory_iterator(temp()))
        std::filesystem::last_write_time(
            entry.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(25));
    auto start = prepare_install(large);
    ASSERT_TRUE(start) << start.error().message;
    EXPECT_EQ(entries_in(temp()), 3u) << "its own folder and the two that are not ours";
    EXPECT_EQ(read_text(start->program), script);
}

}  // namespace
}  // namespace pindrel::updater
