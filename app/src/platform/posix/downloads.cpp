/*
 * Reserves a name in the download folder with an empty file, has a hidden partial file beside it
 * for the bytes, and finally renames the partial over the reservation. create() makes both files;
 * complete() or discard() ends the download, and m_pending turns later calls away. A failed
 * complete() leaves the download pending, so it can be tried again or discarded. discard() removes
 * the reserved file only while its device and inode are still those seen at creation.
 */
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
constexpr int max_numbered_names = 10'000;

bool plain_file_name(std::string_view name) {
    // A slash would make the name a path, and a NUL would cut it short in the C calls.
    return !name.empty() && name != "." && name != ".." && name.size() <= max_name_bytes &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view name) {
    if (!plain_file_name(name)) return fail("not a file name: " + std::string(name), EINVAL);
    for (int n = 0; n <= max_numbered_names; ++n) {
        auto path = folder / (n == 0 ? std::string(name) : numbered_file_name(name, n));
        // O_EXCL takes the name atomically and treats any symbolic link there as taken.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                              S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
        // The empty file stays on disk and holds the name for the caller.
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another number; a missing folder, say, would fail for each of
        // them.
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
        // Built before unlink(), which may change errno.
        auto error = errno_error("cannot inspect", *path);
        ::unlink(path->c_str());
        return error;
    }
    // Hidden, and short enough that the added characters still fit in a file name.
    std::string partial =
        (folder / ("." + std::string(utf8_prefix(path->filename().string(), 200)) + ".XXXXXX.part"))
            .string();
    // The 5 is the length of ".part"; the six X before it are replaced in `partial` itself. With
    // 200 bytes of the name the result has 1 + 200 + 12 = 213, under 255.
    const int fd = ::mkostemps(partial.data(), 5, O_CLOEXEC);
    if (fd < 0) {
        auto error = errno_error("cannot create a partial file beside", *path);
        ::unlink(path->c_str());
        return error;
    }
    ::close(fd);
    return DownloadFile(std::move(*path), std::move(partial), reserved.st_dev, reserved.st_ino);
}

Result<void> DownloadFile::complete() {
    if (!m_pending) return fail("the download " + m_path.string() + " is no longer pending");
    // The reserved file's permissions (the umask applied), whatever the engine left on its own.
    mode_t mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    // Created with 0644, the reserved file shows 0600 under a umask of 077; if it is gone, 0644 is
    // used.
    if (struct stat reserved{}; ::lstat(m_path.c_str(), &reserved) == 0)
        mode = reserved.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
    mode &= ~static_cast<mode_t>(S_IXUSR | S_IXGRP | S_IXOTH | S_ISUID | S_ISGID);

    // The type check and fchmod() both go through this descriptor, so they act on one file even if
    // the name changes hands meanwhile.
    const int fd = ::open(m_partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno_error("cannot open", m_partial);
    struct stat written {};
    // When fstat() fails, the zeroed mode counts as no regular file either, and errno stays as
    // fstat() set it.
    if (::fstat(fd, &written) == 0 && !S_ISREG(written.st_mode)) errno = EINVAL;
    const bool ok = S_ISREG(written.st_mode) && ::fchmod(fd, mode) == 0;
    // Saved because close() may change errno.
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
