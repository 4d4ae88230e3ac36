#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace pindrel::platform {

// Where the program's complaints go: one line each, to stderr, and on systems whose programs have
// no console (Windows) also to a small file once the backend names one. Nothing here throws or
// fails its caller, and nothing here needs to catch: lines are formatted into a buffer of their
// own (malloc, which answers null rather than throwing), written with the system's calls, and
// writers take turns on a flag; a line that cannot be written is lost.

// "pindrel: " and the text, formatted as printf does.
[[gnu::format(gnu_printf, 1, 2)]] void log(const char* format, ...) noexcept;

// The line as given, for the few messages that carry no "pindrel: " of their own.
void log_line(std::string_view line) noexcept;

// From now on each line is also appended to `path`; an empty path stops that.
void log_to_file(const std::filesystem::path& path) noexcept;

// A log file kept small: a line that would take it past `limit` bytes first moves it aside to
// "<name>.1" (replacing the one there), and a new file is started. Lines are whole: writers on
// several threads take turns.
class LogFile {
  public:
    static constexpr std::uintmax_t default_limit = 256 * 1024;

    // Every name the file's writes need is made here, so that append() allocates nothing.
    explicit LogFile(std::filesystem::path path, std::uintmax_t limit = default_limit);

    // Appends `line` and a line end. False when it could not be written.
    bool append(std::string_view line) noexcept;

    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
    std::filesystem::path m_older;  // "<name>.1"
    std::vector<std::filesystem::path>
        m_folders;  // the file's folder and those above, outermost first
    std::uintmax_t m_limit;
    std::atomic_flag m_busy;  // a writer is at the file (std::mutex may throw)
};

}  // namespace pindrel::platform
