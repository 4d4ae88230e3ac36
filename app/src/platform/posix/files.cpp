#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

#include "platform/files.hpp"
#include "platform/posix/system_error.hpp"

namespace pindrel::platform {
namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now and answers whether the close succeeded (a late write error shows here).
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

  private:
    int m_fd;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Links followed before giving up, as the kernel does (its limit is 40 too).
constexpr int max_link_hops = 40;

// The file that `path` names once every symbolic link on the way is followed: the file itself
// when it is not a link, and a file to be created when the last link dangles.
Result<std::filesystem::path> final_target(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hop = 0; hop <= max_link_hops; ++hop) {
        struct stat info {};
        // Anything but a link (or nothing at all) is the file to replace; a folder on the way
        // that cannot be searched shows up as an error when the file is written.
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) {
            errno = error.value();
            return errno_error("cannot read the link", current);
        }
        // A relative target is relative to the folder that holds the link. No lexical clean-up:
        // ".." must mean what it means to the kernel.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    errno = ELOOP;
    return errno_error("cannot follow the links from", path);
}

// The temporary files of writes to a file named `name`: ".<name>.pindrel-" and six letters and
// digits, a name nobody else gives a file beside it.
std::string temporary_prefix(const std::string& name) {
    return "." + name + ".pindrel-";
}

// The six letters and digits that mkostemp() and create_private_folder() put at the end of a
// name, after `prefix_size` characters.
bool random_suffix(std::string_view name, std::size_t prefix_size) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    return name.size() == prefix_size + 6 &&
           name.substr(prefix_size).find_first_not_of(alphabet) == std::string_view::npos;
}

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Calls `visit(name, info)` for each entry of `folder` (not following links); a folder that is
// not there holds nothing.
template <class Visit>
Result<void> each_entry(const std::filesystem::path& folder, Visit visit) {
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) {
        if (errno == ENOENT) return {};
        return errno_error("cannot list", folder);
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone meanwhile
        visit(std::string_view(entry->d_name), info, ::dirfd(dir.get()));
    }
    return {};
}

}  // namespace

Result<int> remove_unfinished_writes(const std::filesystem::path& link_or_file) {
    const auto target = final_target(link_or_file);
    if (!target) return std::unexpected(target.error());
    const auto folder =
        target->parent_path().empty() ? std::filesystem::path(".") : target->parent_path();
    const std::string prefix = temporary_prefix(target->filename().string());
    int removed = 0;
    auto listed = each_entry(folder, [&](std::string_view name, const struct stat& info, int dir) {
        if (!name.starts_with(prefix) || !random_suffix(name, prefix.size()) ||
            !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            return;
        // A write still under way (another instance's) holds its lock.
        const std::string entry(name);
        FileDescriptor file(::openat(dir, entry.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.get() < 0 || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
        if (::unlinkat(dir, entry.c_str(), 0) == 0) ++removed;
    });
    if (!listed) return std::unexpected(listed.error());
    return removed;
}

Result<int> remove_leftover_folders(const std::filesystem::path& parent,
                                    const std::function<bool(std::string_view prefix)>& ours,
                                    std::chrono::seconds untouched_for) {
    const auto now = std::chrono::system_clock::now();
    int removed = 0;
    auto listed = each_entry(parent, [&](std::string_view name, const struct stat& info, int) {
        if (name.size() <= 6 || !random_suffix(name, name.size() - 6) ||
            !ours(name.substr(0, name.size() - 6)) || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid())
            return;
        const auto changed = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
        if (now - changed < untouched_for) return;
        // The folder is this user's and private: nobody else can swap what is inside it, and
        // remove_all() removes links without following them.
        std::error_code error;
        std::filesystem::remove_all(parent / name, error);
        if (!error) ++removed;
    });
    if (!listed) return std::unexpected(listed.error());
    return removed;
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return errno_error("cannot open", path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return errno_error("cannot inspect", path);
    if (!S_ISREG(info.st_mode)) return fail(path.string() + " is not a regular file");
    const auto too_long = [&] {
        return fail(path.string() + " holds more than " + std::to_string(max_bytes) + " bytes");
    };
    // The size told may be wrong (files under /proc tell 0), so the reading is what counts.
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_long();
    std::string out(max_bytes + 1, '\0');
    std::size_t length = 0;
    while (length < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + length, out.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_error("cannot read", path);
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    if (length > max_bytes) return too_long();
    out.resize(length);
    return out;
}

Result<void> write_file_atomically(const std::filesystem::path& link_or_file,
                                   std::string_view bytes) {
    // A settings file kept elsewhere (a dotfiles repository) and linked into place stays linked:
    // the file it names is replaced, not the link.
    const auto target = final_target(link_or_file);
    if (!target) return std::unexpected(target.error());
    const std::filesystem::path& path = *target;
    // Only a file is replaced: a device, pipe or socket stays (a link to /dev/null, which keeps
    // a file from being saved, must not cost a root user the device), and nothing is written.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISDIR(existing.st_mode))
        return fail(path.string() + " is not a regular file");
    // A file its owner made read-only stays as it is: a rename would replace it all the same.
    // Judged by the bits, not by access(), which answers yes to root.
    if (S_ISREG(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0)
        return fail(path.string() + " is read-only");
    const auto folder =
        path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::string temp = (folder / (temporary_prefix(path.filename().string()) + "XXXXXX")).string();
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return errno_error("cannot create a temporary file beside", path);
    // Locked until the file has its final name (a copy of the descriptor outlives the close
    // below): another instance tidying the folder at its start leaves it alone.
    ::flock(fd.get(), LOCK_EX);
    FileDescriptor lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));

    struct stat old {};
    // The old file's read and write bits, but never set-ID, sticky or execute bits on a data
    // file; a new file is the user's own.
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 0666) : 0600;
    const bool written =
        ::fchmod(fd.get(), mode) == 0 && write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    const int write_errno = errno;
    if (!fd.close() || !written) {
        ::unlink(temp.c_str());
        errno = written ? errno : write_errno;
        return errno_error("cannot write", path);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto error = errno_error("cannot replace", path);
        ::unlink(temp.c_str());
        return error;
    }
    // Make the rename itself durable.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace pindrel::platform

namespace pindrel::platform {

Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent,
                                                    std::string_view prefix) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    // 62^6 names: a clash is someone else's folder (or a planted link); another draw avoids it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i) name += alphabet[pick(random)];
        const std::filesystem::path folder = parent / name;
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        if (errno != EEXIST) return errno_error("cannot create the folder", folder);
    }
    return fail("cannot create a folder in " + parent.string() + ": every name was taken");
}

Result<NewFile> NewFile::create(const std::filesystem::path& path, bool executable) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          executable ? 0700 : 0600);
    if (fd < 0) return errno_error("cannot create", path);
    return NewFile(path, fd);
}

NewFile::NewFile(NewFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_handle(std::exchange(other.m_handle, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        if (m_handle >= 0) ::close(static_cast<int>(m_handle));
        m_path = std::move(other.m_path);
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

NewFile::~NewFile() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

Result<void> NewFile::write(std::span<const std::uint8_t> bytes) {
    if (m_handle < 0) return fail("cannot write " + m_path.string() + ": it is closed");
    if (!write_all(static_cast<int>(m_handle),
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        return errno_error("cannot write", m_path);
    return {};
}

Result<void> NewFile::finish() {
    if (m_handle < 0) return fail("cannot close " + m_path.string() + ": it is closed");
    if (::close(static_cast<int>(std::exchange(m_handle, -1))) != 0)
        return errno_error("cannot write", m_path);
    return {};
}

}  // namespace pindrel::platform
