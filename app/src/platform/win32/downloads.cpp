#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <random>
#include <utility>

#include "platform/download_file.hpp"
#include "platform/downloads.hpp"
#include "platform/utf8.hpp"
#include "platform/win32/wide.hpp"

namespace pindrel::platform {
namespace {

using win32::system_message;
using win32::to_utf8;
using win32::to_wide;

constexpr int max_numbered_names = 10'000;

std::unexpected<Error> file_error(const std::string& what, const std::filesystem::path& path,
                                  DWORD code = ::GetLastError()) {
    return fail(what + " " + to_utf8(path.wstring()) + ": " + system_message(code),
                static_cast<int>(code));
}

// `name` as Windows takes a file name: none of its reserved characters, no dot or space at the
// end (Windows drops them, and the name would not be the one reserved), and not a device's name
// (CON, NUL, COM1…), which opens the device whatever the extension.
std::string windows_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        out += std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos ? c : '_';
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    std::string stem = out.substr(0, out.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::ranges::transform(stem, stem.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool numbered_device = stem.size() == 4 &&
                                 (stem.starts_with("com") || stem.starts_with("lpt")) &&
                                 stem[3] >= '1' && stem[3] <= '9';
    if (numbered_device || stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        out.insert(0, "_");
    return out.empty() ? "download" : out;
}

struct Identity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t created = 0;
};

// The file `path` names itself (a link is not followed): its volume and its number there.
std::optional<Identity> identity_of(const std::filesystem::path& path) {
    HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (!known) return std::nullopt;
    return Identity{info.dwVolumeSerialNumber,
                    (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                    (std::uint64_t{info.ftCreationTime.dwHighDateTime} << 32) |
                        info.ftCreationTime.dwLowDateTime};
}

// Creates `path` if nothing is there (a link counts as something): true when it did.
Result<bool> create_new(const std::filesystem::path& path, DWORD attributes) {
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return true;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return false;
    return file_error("cannot create", path, code);
}

std::string random_suffix() {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix += alphabet[pick(random)];
    return suffix;
}

}  // namespace

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
        return fail("not a file name: " + std::string(name), ERROR_INVALID_NAME);
    const std::string usable = windows_file_name(name);
    for (int n = 0; n <= max_numbered_names; ++n) {
        auto path = folder / to_wide(n == 0 ? usable : numbered_file_name(usable, n));
        auto created = create_new(path, FILE_ATTRIBUTE_NORMAL);
        if (!created) return std::unexpected(created.error());
        if (*created) return path;
    }
    return fail("no free name for " + usable + " in " + to_utf8(folder.wstring()),
                ERROR_FILE_EXISTS);
}

Result<DownloadFile> DownloadFile::create(const std::filesystem::path& folder,
                                          std::string_view name) {
    auto path = reserve_download_file(folder, name);
    if (!path) return std::unexpected(path.error());
    const auto reserved = identity_of(*path);
    if (!reserved) {
        auto error = file_error("cannot inspect", *path);
        ::DeleteFileW(path->c_str());
        return error;
    }
    // Hidden, and short enough that the added characters still fit in a file name.
    const std::string stem =
        "." + std::string(utf8_prefix(to_utf8(path->filename().wstring()), 200));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path partial = folder / to_wide(stem + "." + random_suffix() + ".part");
        auto created = create_new(partial, FILE_ATTRIBUTE_HIDDEN);
        if (!created) {
            ::DeleteFileW(path->c_str());
            return std::unexpected(created.error());
        }
        if (*created)
            return DownloadFile(std::move(*path), std::move(partial), reserved->volume,
                                reserved->index, reserved->created);
    }
    ::DeleteFileW(path->c_str());
    return fail("no free name for a partial file beside " + to_utf8(path->wstring()),
                ERROR_FILE_EXISTS);
}

Result<void> DownloadFile::complete() {
    if (!m_pending)
        return fail("the download " + to_utf8(m_path.wstring()) + " is no longer pending");
    const DWORD attributes = ::GetFileAttributesW(m_partial.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return file_error("cannot open", m_partial);
    // Only a plain file takes the name: not a folder or a link put in the partial file's place.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return file_error("cannot make ready", m_partial, ERROR_INVALID_PARAMETER);
    if (!::MoveFileExW(m_partial.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING))
        return file_error("cannot save", m_path);
    m_pending = false;
    // Seen as any other file, whatever the partial file was.
    ::SetFileAttributesW(
        m_path.c_str(),
        (attributes & ~(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) | FILE_ATTRIBUTE_NORMAL);
    return {};
}

void DownloadFile::discard() noexcept {
    if (!std::exchange(m_pending, false)) return;
    ::DeleteFileW(m_partial.c_str());
    const auto now = identity_of(m_path);
    // A file's number can go to the next file made (Wine gives the Unix inode's), and NTFS can
    // give a file made under a gone file's name its time of making: both must be the reserved
    // file's.
    if (now && now->volume == m_device && now->index == m_inode && now->created == m_created)
        ::DeleteFileW(m_path.c_str());
}

}  // namespace pindrel::platform
