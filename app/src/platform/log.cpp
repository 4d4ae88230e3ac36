#include "platform/log.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/guarded.hpp"

namespace pindrel::platform {
namespace {

// Holds `busy` for a scope. Lines are rare and short: a writer that finds the flag taken
// yields until it is free.
class Turn {
  public:
    explicit Turn(std::atomic_flag& busy) noexcept : m_busy(busy) {
        while (m_busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~Turn() { m_busy.clear(std::memory_order_release); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

  private:
    std::atomic_flag& m_busy;
};

// Constant-initialised and never destroyed: threads and static destructors may still log at
// exit, and a first line needs no allocation.
struct Sink {
    std::atomic_flag busy;
    LogFile* file = nullptr;  // owned
};
constinit Sink sink;

void write_all(const char* data, std::size_t size) noexcept {
    while (size > 0) {
#ifdef _WIN32
        const int written = ::_write(2, data, static_cast<unsigned>(size));
#else
        const ssize_t written = ::write(2, data, size);
#endif
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// `line` ends with its line end: one write for the whole line, so that no other writer's
// text lands inside it.
void write(std::string_view line) noexcept {
    Turn turn(sink.busy);
    write_all(line.data(), line.size());
    if (sink.file) sink.file->append(line.substr(0, line.size() - 1));
}

constexpr std::string_view prefix = "pindrel: ";

}  // namespace

void log(const char* format, ...) noexcept {
    char small[1024];
    std::memcpy(small, prefix.data(), prefix.size());
    // Room for the text and, in place of its NUL, the line end.
    constexpr std::size_t room = sizeof small - prefix.size() - 1;
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(small + prefix.size(), room, format, arguments);
    va_end(arguments);
    const std::size_t text = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (text < room) {
        small[prefix.size() + text] = '\n';
        write({small, prefix.size() + text + 1});
    } else if (char* big = static_cast<char*>(std::malloc(prefix.size() + text + 1))) {
        std::memcpy(big, prefix.data(), prefix.size());
        std::vsnprintf(big + prefix.size(), text + 1, format, again);
        big[prefix.size() + text] = '\n';
        write({big, prefix.size() + text + 1});
        std::free(big);
    } else {
        // No memory for the whole line: as much of it as the buffer holds.
        small[sizeof small - 2] = '\n';
        write({small, sizeof small - 1});
    }
    va_end(again);
}

void log_line(std::string_view line) noexcept {
    char small[1024];
    char* whole =
        line.size() < sizeof small ? small : static_cast<char*>(std::malloc(line.size() + 1));
    if (!whole) {
        // No memory for the whole line: the line, cut where the buffer ends.
        line = line.substr(0, sizeof small - 1);
        whole = small;
    }
    std::memcpy(whole, line.data(), line.size());
    whole[line.size()] = '\n';
    write({whole, line.size() + 1});
    if (whole != small) std::free(whole);
}

void log_to_file(const std::filesystem::path& path) noexcept {
    // Making the file's names allocates; without memory for them the log stays on stderr.
    LogFile* file = path.empty() ? nullptr
                                 : guarded("naming the log file", static_cast<LogFile*>(nullptr),
                                           [&] { return new LogFile(path); });
    LogFile* old = nullptr;
    {
        Turn turn(sink.busy);
        old = sink.file;
        sink.file = file;
    }
    delete old;
}

LogFile::LogFile(std::filesystem::path path, std::uintmax_t limit)
    : m_path(std::move(path)), m_older(m_path), m_limit(limit) {
    m_older += ".1";
    for (auto folder = m_path.parent_path(); !folder.empty() && folder != folder.parent_path();
         folder = folder.parent_path())
        m_folders.insert(m_folders.begin(), folder);
}

namespace {

std::FILE* open_for_appending(const std::filesystem::path& path) noexcept {
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"ab");
#else
    return std::fopen(path.c_str(), "ab");
#endif
}

}  // namespace

bool LogFile::append(std::string_view line) noexcept {
    Turn turn(m_busy);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(m_path, error);
    if (!error && size > 0 && size + line.size() + 1 > m_limit) {
        std::filesystem::remove(m_older, error);
        std::filesystem::rename(m_path, m_older, error);
    }
    // Opened for each line: a file held open could not be moved aside on Windows, and lines
    // are rare.
    std::FILE* file = open_for_appending(m_path);
    if (!file) {
        for (const auto& folder : m_folders) std::filesystem::create_directory(folder, error);
        file = open_for_appending(m_path);
    }
    if (!file) return false;
    // The stream's buffer takes the line and its end; closing writes them.
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size() &&
                         std::fputc('\n', file) != EOF;
    return std::fclose(file) == 0 && written;
}

}  // namespace pindrel::platform
