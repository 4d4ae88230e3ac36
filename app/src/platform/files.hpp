#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace pindrel::platform {

// What a file of settings or state may hold: far more than any real one, read in a blink.
inline constexpr std::size_t small_file_limit = 64 * 1024;

// The whole content of a regular file of at most `max_bytes` bytes. Anything else (a folder, a
// pipe, a device) is an error, so that reading never blocks; so is a longer file, of which no
// more than `max_bytes` + 1 bytes are read (a link to /proc/self/pagemap or a file of hundreds
// of megabytes costs no time and no memory).
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// Replaces `path` with `bytes`: written to a temporary file in the same folder, flushed to disk,
// then renamed over the old file. When `path` is a symbolic link (or a chain of them), the file
// it finally names is replaced that way and the link stays; a dangling link's target is created.
// The file keeps its read and write bits, never set-ID, sticky or execute bits; a new file is
// readable by its owner only. A read-only file (no write bit for its owner; on Windows, the
// read-only attribute) is an error, and stays as it is. On any failure (a link loop among them) the
// old file is left as it was and the temporary file is removed.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes what writes of `path` that were cut short (a killed process) left behind: the
// temporary files beside the file write_file_atomically() replaces, this user's own. Run at
// start, before anything writes `path`. Answers how many went.
Result<int> remove_unfinished_writes(const std::filesystem::path& path);

// Removes folders that create_private_folder() made in `parent` and an earlier run left: this
// user's own, named by a prefix that `ours` accepts and six letters and digits, untouched for
// `untouched_for` (another instance may still use a newer one), each with everything in it.
// Answers how many went.
Result<int> remove_leftover_folders(const std::filesystem::path& parent,
                                    const std::function<bool(std::string_view prefix)>& ours,
                                    std::chrono::seconds untouched_for);

// Makes a new folder in `parent` named `prefix` followed by six random letters and digits,
// readable by its owner only. A name that exists already is never reused: another is drawn.
Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent,
                                                    std::string_view prefix);

// A file that did not exist before, written from the start. Never follows a link and never
// opens an existing file; readable and writable by its owner only (and runnable by it when
// asked for). The file is closed when the object goes; finish() closes it and reports a late
// write error.
class NewFile {
  public:
    static Result<NewFile> create(const std::filesystem::path& path, bool executable);
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    ~NewFile();

    Result<void> write(std::span<const std::uint8_t> bytes);
    Result<void> finish();

  private:
    NewFile(std::filesystem::path path, std::intptr_t handle)
        : m_path(std::move(path)), m_handle(handle) {}
    std::filesystem::path m_path;
    std::intptr_t m_handle;  // a file descriptor, or a Windows HANDLE
};

}  // namespace pindrel::platform
