/*
 * Reads whole files up to a size limit, replaces files in one step through a renamed temporary,
 * creates files and folders that must not exist yet, and clears away what interrupted work left
 * behind. Creation and cleanup share one naming scheme, a prefix followed by six characters from a
 * single alphabet, so the cleanup functions recognize names by that shape alone. Replacing a file
 * and tidying up after it both resolve symbolic links first, and so work in the same folder with
 * the same prefix. Failures come back as errors that carry the path and, for most Windows calls,
 * the system's message.
 */
#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "platform/win32/wide.hpp"

namespace pindrel::platform {
namespace {

using win32::system_message;
using win32::to_utf8;

// Used both to make suffixes and to recognize them: a character added for one is accepted by the
// other, and one removed leaves older leftovers unrecognized.
constexpr std::wstring_view alphabet =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The default code is read when the call is made, so a caller that makes another Windows call
// after the failure must save the code first and pass it in.
std::unexpected<Error> file_error(const std::string& what, const std::filesystem::path& path,
                                  DWORD code = ::GetLastError()) {
    return fail(what + " " + to_utf8(path.wstring()) + ": " + system_message(code),
                static_cast<int>(code));
}

// Owns one Windows handle and closes it at the end of the scope. It cannot be copied, since two
// owners would close the same handle twice.
class Handle {
  public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() {
        if (valid()) ::CloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Windows calls differ in how they report failure, some with INVALID_HANDLE_VALUE and some
    // with null, so both count as no handle.
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }
    // The member is emptied before the result is known, so the destructor does not close the
    // handle again even when this close fails.
    bool close() { return ::CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)) != 0; }

  private:
    HANDLE m_handle;
};

std::wstring random_suffix() {
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::wstring suffix;
    for (int i = 0; i < 6; ++i) suffix += alphabet[pick(random)];
    return suffix;
}

// True when exactly six characters follow the prefix and all are in the alphabet. The size test
// comes first, which keeps `substr` from being given a start beyond the end. The prefix itself is
// not compared here; callers do that.
bool is_random_suffix(std::wstring_view name, std::size_t prefix_size) {
    return name.size() == prefix_size + 6 &&
           name.substr(prefix_size).find_first_not_of(alphabet) == std::wstring_view::npos;
}

// For `settings.json` this gives `.settings.json.pindrel-`, 23 characters, so a full temporary
// name has 29. Carrying the target's own name keeps one file's cleanup away from another file's
// temporaries.
std::wstring temporary_prefix(const std::filesystem::path& file) {
    return L"." + file.filename().wstring() + L".pindrel-";
}

// The file that `path` names once every symbolic link on the way is followed.
Result<std::filesystem::path> final_target(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    // The limit ends a circle of links: a chain of 40 links still resolves, since the last pass
    // only has to find that the path is no link, and a 41st fails.
    for (int hop = 0; hop <= 40; ++hop) {
        std::error_code error;
        // A path that does not exist is no link either and is returned as it is, which lets a
        // first write create the file.
        if (!std::filesystem::is_symlink(current, error)) return current;
        const auto target = std::filesystem::read_symlink(current, error);
        if (error) return fail("cannot read the link " + to_utf8(current.wstring()));
        // A relative link counts from the folder that holds the link, not from the current
        // directory: `a\b` pointing to `c` leads to `a\c`.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return fail("cannot follow the links from " + to_utf8(path.wstring()),
                ERROR_CANT_RESOLVE_FILENAME);
}

// Writes everything or returns false, possibly after part of it has been written. Empty input
// succeeds without a call to Windows.
bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so longer input goes in pieces of at most 1 GiB; 2.5
        // GiB takes three when each piece is written whole.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        // A write that succeeds but takes no bytes counts as a failure, or the loop would never
        // end.
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// Calls `visit(name, data)` for each entry of `folder`; a folder that is not there holds nothing.
template <class Visit>
Result<void> each_entry(const std::filesystem::path& folder, Visit visit) {
    // One buffer serves the whole listing, so the name and data given to `visit` hold only until
    // it returns. The entries `.` and `..` are passed on too; visitors must filter them out.
    WIN32_FIND_DATAW data;
    HANDLE search = ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        return file_error("cannot list", folder, error);
    }
    do {
        visit(std::wstring_view(data.cFileName), data);
    } while (::FindNextFileW(search, &data));
    ::FindClose(search);
    return {};
}

}  // namespace

// Returns the whole content, or an error if it exceeds `max_bytes`; it never returns a shortened
// text. Sharing read, write and delete lets other programs keep using or replace the file
// meanwhile.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return file_error("cannot open", path);
    BY_HANDLE_FILE_INFORMATION info{};
    // Pipes and devices can be opened by path as well, but have no fixed size and could keep the
    // read waiting.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail(to_utf8(path.wstring()) + " is not a regular file");
    const auto too_long = [&] {
        return fail(to_utf8(path.wstring()) + " holds more than " + std::to_string(max_bytes) +
                    " bytes");
    };
    const std::uint64_t size =
        (std::uint64_t{info.nFileSizeHigh} << 32) | std::uint64_t{info.nFileSizeLow};
    if (size > max_bytes) return too_long();
    // One byte more than allowed: the file can grow after its size was taken, and filling that
    // extra byte reveals it. With a limit of 10 the buffer holds 11, and a length of 11 is refused
    // below.
    std::string out(max_bytes + 1, '\0');
    std::size_t length = 0;
    while (length < out.size()) {
        DWORD read = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(out.size() - length, 1 << 20));
        if (!::ReadFile(file.get(), out.data() + length, wanted, &read, nullptr))
            return file_error("cannot read", path);
        // A successful read of zero bytes marks the end of the file.
        if (read == 0) break;
        length += read;
    }
    if (length > max_bytes) return too_long();
    out.resize(length);
    return out;
}

// Writes a hidden-by-prefix sibling, flushes it, then renames it over the target, so a reader
// finds the old content or the new, not a half-written file. Links are resolved first, so the file
// they lead to is replaced and the links stay.
Result<void> write_file_atomically(const std::filesystem::path& link_or_file,
                                   std::string_view bytes) {
    const auto target = final_target(link_or_file);
    if (!target) return std::unexpected(target.error());
    const std::filesystem::path& path = *target;
    // A file the user made read-only stays as it is: a rename would replace it all the same.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // A target that does not exist has no attributes and passes.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail(to_utf8(path.wstring()) + " is read-only");
    // A bare file name has no parent path; `.` keeps the temporary in the current directory,
    // beside the target, where a rename needs no copy across volumes.
    const auto folder =
        path.parent_path().empty() ? std::filesystem::path(L".") : path.parent_path();
    // Opened for nobody else until it has its final name: another instance tidying the folder at
    // its start cannot remove it meanwhile.
    std::filesystem::path temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        temp = folder / (temporary_prefix(path) + random_suffix());
        // DELETE access is what allows both the rename and the removal through this handle further
        // down.
        created = ::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a taken name is worth another try; any other cause would fail again with a new
        // suffix.
        if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            return file_error("cannot create a temporary file beside", path);
    }
    Handle file(created);
    if (!file.valid()) return file_error("cannot create a temporary file beside", path);
    // Marks the temporary for deletion, which takes place when `file` closes at the end of the
    // scope. Callers save the error code first, since this call can overwrite it.
    const auto forget = [&] {
        FILE_DISPOSITION_INFO remove{TRUE};
        ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove);
    };
    // Flushed before the rename, so the final name does not come to stand for content that has not
    // reached the disk.
    if (!write_all(file.get(), bytes) || !::FlushFileBuffers(file.get())) {
        const DWORD error = ::GetLastError();
        forget();
        return file_error("cannot write", path, error);
    }
    // Renamed while still held: FILE_RENAME_INFO with the new name after the structure.
    const std::wstring name = path.wstring();
    // The structure already has room for one character, which leaves space for a terminating zero
    // after the name. Filling with zeros also leaves the root directory null, so the name is taken
    // as a path by itself.
    std::string rename(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t), '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
    info->ReplaceIfExists = TRUE;
    // Counted in bytes without the terminator: a name of 20 characters gives 40.
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->FileName);
    if (!::SetFileInformationByHandle(file.get(), FileRenameInfo, info,
                                      static_cast<DWORD>(rename.size()))) {
        const DWORD error = ::GetLastError();
        forget();
        return file_error("cannot replace", path, error);
    }
    if (!file.close()) return file_error("cannot write", path);
    return {};
}

// Deletes the temporaries that interrupted calls of `write_file_atomically` left beside the same
// target and returns how many went. A missing folder gives 0.
Result<int> remove_unfinished_writes(const std::filesystem::path& link_or_file) {
    const auto target = final_target(link_or_file);
    if (!target) return std::unexpected(target.error());
    const auto folder =
        target->parent_path().empty() ? std::filesystem::path(L".") : target->parent_path();
    const std::wstring prefix = temporary_prefix(*target);
    int removed = 0;
    auto listed = each_entry(folder, [&](std::wstring_view name, const WIN32_FIND_DATAW& data) {
        if (!name.starts_with(prefix) || !is_random_suffix(name, prefix.size()) ||
            (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            return;
        // A write under way holds its file for itself: removing it fails, and it stays.
        if (::DeleteFileW((folder / std::wstring(name)).c_str())) ++removed;
    });
    if (!listed) return std::unexpected(listed.error());
    return removed;
}

// Removes folders named like those of `create_private_folder`, once `ours` accepts the part before
// the suffix and the last write is at least `untouched_for` ago.
Result<int> remove_leftover_folders(const std::filesystem::path& parent,
                                    const std::function<bool(std::string_view prefix)>& ours,
                                    std::chrono::seconds untouched_for) {
    FILETIME now_time;
    ::GetSystemTimeAsFileTime(&now_time);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    const unsigned long long now = ticks(now_time);
    // File times count in steps of 100 nanoseconds, ten million to the second: one hour is
    // 36,000,000,000.
    const unsigned long long age =
        static_cast<unsigned long long>(untouched_for.count()) * 10'000'000ull;
    int removed = 0;
    auto listed = each_entry(parent, [&](std::wstring_view name, const WIN32_FIND_DATAW& data) {
        // The size test drops `.` and `..` and any name without a prefix, and keeps the
        // subtraction from wrapping. Links are left alone even when they point to folders.
        if (name.size() <= 6 || !is_random_suffix(name, name.size() - 6) ||
            !ours(to_utf8(name.substr(0, name.size() - 6))) ||
            !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return;
        if (now - ticks(data.ftLastWriteTime) < age) return;
        std::error_code error;
        std::filesystem::remove_all(parent / std::wstring(name), error);
        // A folder that could not be removed completely is not counted, and the others are still
        // tried.
        if (!error) ++removed;
    });
    if (!listed) return std::unexpected(listed.error());
    return removed;
}

Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent,
                                                    std::string_view prefix) {
    // The user's own temporary folder is private to the user already; the folder inherits that.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = parent / (win32::to_wide(prefix) + random_suffix());
        // Creating fails if the name exists, so a folder returned here is new and was not made by
        // someone else.
        if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            return file_error("cannot create the folder", folder);
    }
    return fail("cannot create a folder in " + to_utf8(parent.wstring()) +
                ": every name was taken");
}

// The file is shared with nobody while the handle is open. The second parameter has no effect
// here.
Result<NewFile> NewFile::create(const std::filesystem::path& path, bool) {
    // CREATE_NEW never opens what exists, a link included.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file_error("cannot create", path);
    return NewFile(path, reinterpret_cast<std::intptr_t>(file));
}

// The source is left with -1, the integer form of INVALID_HANDLE_VALUE, which marks a closed file
// throughout this class.
NewFile::NewFile(NewFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_handle(std::exchange(other.m_handle, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed first, or its handle would be lost when overwritten.
        if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_path = std::move(other.m_path);
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

// Only closes: the file stays on disk with whatever was written, and a failed close goes
// unnoticed. `finish` reports it.
NewFile::~NewFile() {
    if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

// Each call continues where the last one ended. After a failure part of the bytes may be in the
// file.
Result<void> NewFile::write(std::span<const std::uint8_t> bytes) {
    if (m_handle == -1) return fail("cannot write " + to_utf8(m_path.wstring()) + ": it is closed");
    if (!write_all(reinterpret_cast<HANDLE>(m_handle),
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        return file_error("cannot write", m_path);
    return {};
}

Result<void> NewFile::finish() {
    if (m_handle == -1) return fail("cannot close " + to_utf8(m_path.wstring()) + ": it is closed");
    // Marked closed before the result is checked, so after a failure too, further calls to `write`
    // or `finish` answer that it is closed.
    if (!::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(m_handle, -1))))
        return file_error("cannot write", m_path);
    return {};
}

}  // namespace pindrel::platform
