/*
 * Tests a log file that moves aside at a size limit, and the process-wide functions that write
 * lines to stderr and, while a path is set, to a file as well. The tests write through these, read
 * the files back as raw bytes and compare whole texts or split them into lines. The path given to
 * log_to_file is shared by the whole process, so each test that sets it clears it with an empty
 * path before its folder is removed.
 */
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pindrel::platform {
namespace {

// A fresh folder of its own under the temporary folder; written with std::filesystem alone so
// that the test runs on every system the log writes files on.
class Scratch {
  public:
    // The random number keeps runs side by side apart; should a folder of that name be left over,
    // it is emptied first.
    Scratch() {
        m_path = std::filesystem::temp_directory_path() /
                 ("pindrel-log-test-" + std::to_string(std::random_device{}()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    // The tests declare the folder first, so it goes after any LogFile in it.
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

std::string read_all(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as they were written, so sizes and line ends can be compared
    // exactly.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The condition finds the next line end and stores it. After the last one, start equals the
    // text's size; anything left over is a line without its end, and the check below fails.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the text ends inside a line";
    return lines;
}

// Ten bytes with its line end.
std::string numbered(int n) {
    return "line " + std::string(n < 10 ? "000" : "00") + std::to_string(n);
}

TEST(LogFile, MovesAsideAtItsLimitAndKeepsOneOlderFile) {
    Scratch scratch;
    const auto path = scratch.path() / "pindrel.log";
    auto older = path;
    older += ".1";
    // A limit of 100 bytes is exactly ten of the numbered lines.
    LogFile file(path, 100);

    std::string first;
    for (int n = 0; n < 10; ++n) {
        ASSERT_TRUE(file.append(numbered(n)));
        first += numbered(n) + "\n";
    }
    // Exactly at the limit: nothing moved yet.
    EXPECT_EQ(read_all(path), first);
    EXPECT_FALSE(std::filesystem::exists(older));

    // The eleventh line would bring the file to 110 bytes, so the full file moves aside first and
    // the line starts a new one, unsplit.
    ASSERT_TRUE(file.append(numbered(10)));
    EXPECT_EQ(read_all(older), first);
    EXPECT_EQ(read_all(path), numbered(10) + "\n");

    std::string second = numbered(10) + "\n";
    for (int n = 11; n < 20; ++n) {
        ASSERT_TRUE(file.append(numbered(n)));
        second += numbered(n) + "\n";
    }
    ASSERT_TRUE(file.append(numbered(20)));
    // The older file was replaced, not kept beside a third.
    EXPECT_EQ(read_all(older), second);
    EXPECT_EQ(read_all(path), numbered(20) + "\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST(LogFile, StartsItsFolderWhenThereIsNone) {
    Scratch scratch;
    // The parent folder is missing on purpose; the append must create it, and without a limit
    // given.
    LogFile file(scratch.path() / "not yet" / "pindrel.log");
    ASSERT_TRUE(file.append("first"));
    EXPECT_EQ(read_all(file.path()), "first\n");
}

TEST(LogFile, WritersOnManyThreadsNeverShareALine) {
    Scratch scratch;
    LogFile file(scratch.path() / "pindrel.log");
    constexpr int writers = 8;
    constexpr int lines_each = 200;
    std::vector<std::thread> threads;
    // The run of x is 40 plus the writer's number long, so a line pieced together from two writers
    // does not match either one's head and tail.
    for (int writer = 0; writer < writers; ++writer)
        threads.emplace_back([&file, writer] {
            for (int n = 0; n < lines_each; ++n)
                file.append("writer " + std::to_string(writer) + " line " + std::to_string(n) +
                            " " + std::string(static_cast<std::size_t>(40 + writer), 'x'));
        });
    for (auto& thread : threads) thread.join();

    const auto lines = lines_of(read_all(file.path()));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(writers * lines_each));
    std::set<std::string> seen;
    for (const auto& line : lines) {
        bool whole = false;
        for (int writer = 0; writer < writers && !whole; ++writer) {
            const std::string head = "writer " + std::to_string(writer) + " line ";
            const std::string tail = " " + std::string(static_cast<std::size_t>(40 + writer), 'x');
            // Between head and tail there must be at least one character, and digits only. The
            // size check comes before the subtraction, which would otherwise wrap around for a
            // short line.
            whole = line.starts_with(head) && line.ends_with(tail) &&
                    line.size() > head.size() + tail.size() &&
                    line.substr(head.size(), line.size() - head.size() - tail.size())
                            .find_first_not_of("0123456789") == std::string::npos;
        }
        EXPECT_TRUE(whole) << line;
        seen.insert(line);
    }
    // A line written twice would shrink the set; with the count above, this shows that none of the
    // 1600 was repeated in place of another.
    EXPECT_EQ(seen.size(), lines.size());
}

TEST(Log, WritesPrefixedLinesToStderrAndToTheFileOnceNamed) {
    Scratch scratch;
    const auto path = scratch.path() / "pindrel.log";

    testing::internal::CaptureStderr();
    // No file is set yet, so this line reaches stderr only, as does the one after the path is
    // cleared.
    log("before the file, %d", 1);
    log_to_file(path);
    log("cannot save the settings: %s", "no room");
    // Written as given, without the "pindrel: " prefix that log puts in front.
    log_line("error while running Pindrel: as given");
    // Longer than any buffer on the stack: formatted whole all the same.
    const std::string long_text(3000, 'y');
    log("long %s end", long_text.c_str());
    log_to_file({});
    log("after the file");
    const std::string said = testing::internal::GetCapturedStderr();

    const std::string in_file =
        "pindrel: cannot save the settings: no room\n"
        "error while running Pindrel: as given\n"
        "pindrel: long " +
        long_text + " end\n";
    EXPECT_EQ(said, "pindrel: before the file, 1\n" + in_file + "pindrel: after the file\n");
    EXPECT_EQ(read_all(path), in_file);
}

TEST(Log, ALineGivenAsItIsLongerThanAnyBufferStaysWhole) {
    Scratch scratch;
    const auto path = scratch.path() / "pindrel.log";
    const std::string line = "error while running Pindrel: " + std::string(5000, 'z');
    log_to_file(path);
    testing::internal::CaptureStderr();
    // 5029 characters in all, with no formatting involved: stderr and the file must both get every
    // one.
    log_line(line);
    const std::string said = testing::internal::GetCapturedStderr();
    log_to_file({});
    EXPECT_EQ(said, line + "\n");
    EXPECT_EQ(read_all(path), line + "\n");
}

TEST(Log, LinesFromManyThreadsStayWholeInTheFile) {
    Scratch scratch;
    const auto path = scratch.path() / "pindrel.log";
    log_to_file(path);
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 4; ++writer)
        threads.emplace_back([writer] {
            for (int n = 0; n < 100; ++n) log("writer %d says %s", writer, "zzzzzzzzzzzzzzzzzzzz");
        });
    for (auto& thread : threads) thread.join();
    const std::string said = testing::internal::GetCapturedStderr();
    log_to_file({});

    // Both outputs must hold 4 times 100 lines. The writer numbers have one digit, so all lines
    // are equally long, and a different length betrays a mixed one.
    for (const auto& text : {said, read_all(path)}) {
        const auto lines = lines_of(text);
        EXPECT_EQ(lines.size(), 400u);
        for (const auto& line : lines) {
            EXPECT_TRUE(line.starts_with("pindrel: writer ")) << line;
            EXPECT_TRUE(line.ends_with(" says zzzzzzzzzzzzzzzzzzzz")) << line;
            EXPECT_EQ(line.size(),
                      std::string("pindrel: writer 0 says zzzzzzzzzzzzzzzzzzzz").size());
        }
    }
}

}  // namespace
}  // namespace pindrel::platform
