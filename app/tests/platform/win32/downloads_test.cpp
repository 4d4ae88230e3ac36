// Saving downloads on Windows, under Wine: names taken atomically, the partial file beside them.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/download_file.hpp"
#include "platform/downloads.hpp"
#include "platform/win32/launch.hpp"
#include "platform/win32/wide.hpp"
#include "scratch_folder.hpp"

namespace pindrel::platform {
namespace {

// The name goes through its wide form to UTF-8, so it can be compared with the UTF-8 bytes in the
// tables without relying on the narrow conversion of path::string().
std::string name_of(const std::filesystem::path& path) {
    return win32::to_utf8(path.filename().wstring());
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The name given, made one Windows takes, then numbered while it is taken.
TEST(Win32Downloads, NamesAreTakenAsWindowsAllowsThemAndNeverTwice) {
    test::ScratchFolder scratch(L"pindrel downloads \u00e9");
    // One request and the names its first and second reservation must get. A character Windows
    // refuses becomes one underscore, a device name gets an underscore in front with or without an
    // extension, and dots and spaces at the end go. The number stands before the extension, and
    // ".tar.gz" counts as one extension.
    struct Case {
        std::string name;
        std::string first, second;
    } const cases[] = {
        {"report.pdf", "report.pdf", "report (1).pdf"},
        {"Q1: plan?.txt", "Q1_ plan_.txt", "Q1_ plan_ (1).txt"},
        {"CON.txt", "_CON.txt", "_CON (1).txt"},
        {"com3", "_com3", "_com3 (1)"},
        {"notes. . ", "notes", "notes (1)"},
        {"\xc3\xa9t\xc3\xa9.tar.gz", "\xc3\xa9t\xc3\xa9.tar.gz", "\xc3\xa9t\xc3\xa9 (1).tar.gz"},
    };
    for (const auto& c : cases) {
        auto first = reserve_download_file(scratch.path(), c.name);
        // Nothing is written or removed between the two calls: the file left by the first is what
        // makes the second go on to " (1)".
        auto second = reserve_download_file(scratch.path(), c.name);
        ASSERT_TRUE(first && second) << c.name;
        EXPECT_EQ(name_of(*first), c.first) << c.name;
        EXPECT_EQ(name_of(*second), c.second) << c.name;
        EXPECT_TRUE(std::filesystem::is_regular_file(*first));
        EXPECT_TRUE(std::filesystem::is_regular_file(*second));
    }
    // A name that means the parent folder is refused, not mended, and a missing folder is a
    // failure, not something to create.
    EXPECT_FALSE(reserve_download_file(scratch.path(), ".."));
    EXPECT_FALSE(reserve_download_file(scratch.path() / L"missing", "a.txt"));
}

TEST(Win32Downloads, CompletingMovesThePartialFileOverTheReservedName) {
    test::ScratchFolder scratch(L"pindrel downloads \u00e9");
    auto file = DownloadFile::create(scratch.path(), "data.bin");
    ASSERT_TRUE(file) << file.error().message;
    const auto path = file->path();
    const auto partial = file->partial();
    EXPECT_EQ(partial.parent_path(), scratch.path());
    EXPECT_TRUE(::GetFileAttributesW(partial.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    // The stream is a temporary, closed at the end of this statement. Its bytes are then on disk
    // and no handle of the test's is open when complete() moves the file.
    std::ofstream(partial, std::ios::binary | std::ios::trunc) << "written by the engine";
    ASSERT_TRUE(file->complete());
    EXPECT_EQ(contents(path), "written by the engine");
    EXPECT_FALSE(std::filesystem::exists(partial));
    // A plain rename would carry the hidden attribute over to the finished download.
    EXPECT_FALSE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_FALSE(file->complete()) << "once only";
}

TEST(Win32Downloads, DiscardingRemovesItsFilesButNotOnePutInTheirPlace) {
    test::ScratchFolder scratch(L"pindrel downloads \u00e9");
    std::filesystem::path path, partial;
    {
        // The object goes out of scope without complete() or discard(), so its destructor has to
        // remove both files.
        auto file = DownloadFile::create(scratch.path(), "gone.txt");
        ASSERT_TRUE(file);
        path = file->path();
        partial = file->partial();
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(partial));

    auto file = DownloadFile::create(scratch.path(), "kept.txt");
    ASSERT_TRUE(file);
    // The reserved file is swapped for another of the same name. From here the path alone no
    // longer shows that the file belongs to the download, and discard() must leave it while still
    // removing the partial file.
    std::filesystem::remove(file->path());
    std::ofstream(file->path(), std::ios::binary) << "the user's own";
    file->discard();
    EXPECT_EQ(contents(file->path()), "the user's own");
    EXPECT_FALSE(std::filesystem::exists(file->partial()));
}

}  // namespace
}  // namespace pindrel::platform
