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
// then renamed over the old file. On any failure the old file is left as it was and the
// temporary file is removed.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pindrel::platform
