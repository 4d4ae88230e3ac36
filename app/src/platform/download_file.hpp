#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

namespace pindrel::platform {

// One download being saved: its final name, reserved in the folder so no other download or
// program takes it, and a hidden partial file beside it that the engine writes to. Nothing under
// the final name is ever half written: complete() moves the partial file over the reserved one.
// Until then, dropping it (or discard()) removes both.
class DownloadFile {
  public:
    // Reserves `name` (a file name from download_file_name) or the first free numbered name in
    // `folder`, and creates the partial file.
    static Result<DownloadFile> create(const std::filesystem::path& folder, std::string_view name);

    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&& other) noexcept;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    ~DownloadFile();

    const std::filesystem::path& path() const { return m_path; }
    const std::filesystem::path& partial() const { return m_partial; }

    // The partial file, written in full, takes the final name, with the reserved file's
    // permissions and never executable. On failure both files stay until discard().
    Result<void> complete();
    // Removes the partial file and the reserved name (unless something else has replaced it).
    void discard() noexcept;

  private:
    DownloadFile(std::filesystem::path path, std::filesystem::path partial, std::uint64_t device,
                 std::uint64_t inode, std::uint64_t created = 0)
        : m_path(std::move(path)),
          m_partial(std::move(partial)),
          m_device(device),
          m_inode(inode),
          m_created(created),
          m_pending(true) {}

    std::filesystem::path m_path;
    std::filesystem::path m_partial;
    // Of the reserved file, to tell it from a file put in its place: its device (or volume) and
    // its number there.
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    // When it was made, where a file's number alone may be given to the next file (Windows).
    std::uint64_t m_created = 0;
    bool m_pending = false;
};

}  // namespace pindrel::platform
