#include "platform/log.hpp"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace pindrel::platform {
namespace {

struct Sink {
    std::mutex mutex;
    std::unique_ptr<LogFile> file;
};

Sink& sink() {
    // Never destroyed: threads and static destructors may still log at exit.
    static Sink* const instance = new Sink;
    return *instance;
}

void write(std::string_view line) noexcept {
    try {
        std::string whole;
        whole.reserve(line.size() + 1);
        whole.append(line);
        whole.push_back('\n');
        auto& out = sink();
        std::lock_guard lock(out.mutex);
        // One write for the whole line, so that no other writer's text lands inside it.
        std::fwrite(whole.data(), 1, whole.size(), stderr);
        std::fflush(stderr);
        if (out.file) out.file->append(line);
    } catch (...) {
        // No memory or no lock: the line is lost rather than the caller.
    }
}

}  // namespace

void log(const char* format, ...) noexcept {
    try {
        std::string line = "pindrel: ";
        const std::size_t prefix = line.size();
        char small[512];
        std::va_list arguments;
        va_start(arguments, format);
        std::va_list again;
        va_copy(again, arguments);
        const int length = std::vsnprintf(small, sizeof small, format, arguments);
        va_end(arguments);
        if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
            line.append(small, static_cast<std::size_t>(length));
        } else if (length >= 0) {
            line.resize(prefix + static_cast<std::size_t>(length) + 1);
            std::vsnprintf(line.data() + prefix, static_cast<std::size_t>(length) + 1, format,
                           again);
            line.resize(prefix + static_cast<std::size_t>(length));
        }
        va_end(again);
        write(line);
    } catch (...) {
    }
}

void log_line(std::string_view line) noexcept {
    write(line);
}

void log_to_file(const std::filesystem::path& path) noexcept {
    try {
        auto file = path.empty() ? nullptr : std::make_unique<LogFile>(path);
        auto& out = sink();
        std::lock_guard lock(out.mutex);
        out.file = std::move(file);
    } catch (...) {
    }
}

LogFile::LogFile(std::filesystem::path path, std::uintmax_t limit)
    : m_path(std::move(path)), m_limit(limit) {}

bool LogFile::append(std::string_view line) noexcept {
    try {
        std::lock_guard lock(m_mutex);
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(m_path, error);
        if (!error && size > 0 && size + line.size() + 1 > m_limit) {
            auto older = m_path;
            older += ".1";
            std::filesystem::remove(older, error);
            std::filesystem::rename(m_path, older, error);
        }
        // Opened for each line: a file held open could not be moved aside on Windows, and lines
        // are rare.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
#ifdef _WIN32
        file.reset(::_wfopen(m_path.c_str(), L"ab"));
#else
        file.reset(std::fopen(m_path.c_str(), "ab"));
#endif
        if (!file) {
            std::filesystem::create_directories(m_path.parent_path(), error);
#ifdef _WIN32
            file.reset(::_wfopen(m_path.c_str(), L"ab"));
#else
            file.reset(std::fopen(m_path.c_str(), "ab"));
#endif
        }
        if (!file) return false;
        std::string whole;
        whole.reserve(line.size() + 1);
        whole.append(line);
        whole.push_back('\n');
        const bool written = std::fwrite(whole.data(), 1, whole.size(), file.get()) == whole.size();
        return std::fclose(file.release()) == 0 && written;
    } catch (...) {
        return false;
    }
}

}  // namespace pindrel::platform
