#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/download_file.hpp"
#include "platform/downloads.hpp"
#include "platform/posix/system_error.hpp"
#include "platform/utf8.hpp"

namespace pindrel::platform {
namespace {

constexpr std::size_t max_name_bytes = 255;  // NAME_MAX of the common file systems
constexpr std::size_t max_extension_bytes = 32;
constexpr int max_numbered_names = 10'000;

// Code points that have no place in a file name: C0 and C1 controls, and the invisible and
// direction-changing characters that can make "invoice\u202Efdp.sh" look like a PDF.
bool unwanted(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

// `text` as well-formed UTF-8: each ill-formed sequence (its maximal subpart, as Unicode
// counts them) becomes U+FFFD, and unwanted code points are dropped.
std::string clean_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = decode_utf8(text);
        text.remove_prefix(step.length);
        if (!unwanted(step.code_point)) append_utf8(out, step.code_point);
    }
    return out;
}

// The longest start of `text` of at most `bytes` bytes that ends between two characters.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

// Where the extension of `name` starts ("notes.txt": ".txt", "backup.tar.gz": ".tar.gz"), or
// npos: a short word after the last dot, never the whole name.
std::size_t extension_start(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() ||
        name.size() - dot > max_extension_bytes || name.find(' ', dot) != std::string_view::npos)
        return std::string_view::npos;
    if (dot > 4 && name.substr(0, dot).ends_with(".tar")) return dot - 4;
    return dot;
}

// `stem` shortened so that it fits before `tail` in one file name.
std::string fit(std::string_view stem, std::string_view tail) {
    const std::size_t room = max_name_bytes - std::min(max_name_bytes, tail.size());
    std::string out(utf8_prefix(stem, room));
    out += tail;
    return out;
}

bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= max_name_bytes &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
    if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name = clean_utf8(suggested);
    // A leading dot would hide the file; leading spaces would hide the dot.
    name.erase(0, name.find_first_not_of(". "));
    if (name.size() > max_name_bytes) {
        const auto extension = extension_start(name);
        name = extension == std::string::npos
                   ? std::string(utf8_prefix(name, max_name_bytes))
                   : fit(std::string_view(name).substr(0, extension), name.substr(extension));
    }
    return name.empty() ? "download" : name;
}

std::string numbered_file_name(std::string_view name, int n) {
    if (n < 1) return std::string(name);
    const auto extension = extension_start(name);
    const auto stem = name.substr(0, extension);
    const auto rest = extension == std::string_view::npos ? "" : name.substr(extension);
    return fit(stem, " (" + std::to_string(n) + ")" + std::string(rest));
}

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view name) {
    if (!plain_file_name(name)) return fail("not a file name: " + std::string(name), EINVAL);
    for (int n = 0; n <= max_numbered_names; ++n) {
        auto path = folder / (n == 0 ? std::string(name) : numbered_file_name(name, n));
        // O_EXCL takes the name atomically and treats any symbolic link there as taken.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                              S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return errno_error("cannot create", path);
    }
    return fail("no free name for " + std::string(name) + " in " + folder.string(), EEXIST);
}

Result<DownloadFile> DownloadFile::create(const std::filesystem::path& folder,
                                          std::string_view name) {
    auto path = reserve_download_file(folder, name);
    if (!path) return std::unexpected(path.error());
    struct stat reserved {};
    if (::lstat(path->c_str(), &reserved) != 0) {
        auto error = errno_error("cannot inspect", *path);
        ::unlink(path->c_str());
        return error;
    }
    // Hidden, and short enough that the added characters still fit in a file name.
    std::string partial =
        (folder / ("." + std::string(utf8_prefix(path->filename().string(), 200)) + ".XXXXXX.part"))
            .string();
    const int fd = ::mkostemps(partial.data(), 5, O_CLOEXEC);
    if (fd < 0) {
        auto error = errno_error("cannot create a partial file beside", *path);
        ::unlink(path->c_str());
        return error;
    }
    ::close(fd);
    return DownloadFile(std::move(*path), std::move(partial), reserved.st_dev, reserved.st_ino);
}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_partial(std::move(other.m_partial)),
      m_device(other.m_device),
      m_inode(other.m_inode),
      m_pending(std::exchange(other.m_pending, false)) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
    if (this != &other) {
        discard();
        m_path = std::move(other.m_path);
        m_partial = std::move(other.m_partial);
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_pending = std::exchange(other.m_pending, false);
    }
    return *this;
}

DownloadFile::~DownloadFile() {
    discard();
}

Result<void> DownloadFile::complete() {
    if (!m_pending) return fail("the download " + m_path.string() + " is no longer pending");
    // The reserved file's permissions (the umask applied), whatever the engine left on its own.
    mode_t mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    if (struct stat reserved{}; ::lstat(m_path.c_str(), &reserved) == 0)
        mode = reserved.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
    mode &= ~static_cast<mode_t>(S_IXUSR | S_IXGRP | S_IXOTH | S_ISUID | S_ISGID);

    const int fd = ::open(m_partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno_error("cannot open", m_partial);
    struct stat written {};
    if (::fstat(fd, &written) == 0 && !S_ISREG(written.st_mode)) errno = EINVAL;
    const bool ok = S_ISREG(written.st_mode) && ::fchmod(fd, mode) == 0;
    const int code = errno;
    ::close(fd);
    if (!ok) {
        errno = code;
        return errno_error("cannot make ready", m_partial);
    }
    if (::rename(m_partial.c_str(), m_path.c_str()) != 0) return errno_error("cannot save", m_path);
    m_pending = false;
    return {};
}

void DownloadFile::discard() noexcept {
    if (!std::exchange(m_pending, false)) return;
    ::unlink(m_partial.c_str());
    struct stat now {};
    if (::lstat(m_path.c_str(), &now) == 0 && now.st_dev == m_device && now.st_ino == m_inode)
        ::unlink(m_path.c_str());
}

}  // namespace pindrel::platform
