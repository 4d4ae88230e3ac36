#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace pindrel::platform {

// The whole content of a regular file. Anything else (a folder, a pipe, a device) is an error,
// so that reading never blocks.
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces `path` with `bytes`: written to a temporary file in the same folder, flushed to disk,
// then renamed over the old file. When `path` is a symbolic link (or a chain of them), the file
// it finally names is replaced that way and the link stays; a dangling link's target is created.
// The file keeps its read and write bits, never set-ID, sticky or execute bits; a new file is
// readable by its owner only. On any failure (a link loop among them) the old file is left as it
// was and the temporary file is removed.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pindrel::platform
