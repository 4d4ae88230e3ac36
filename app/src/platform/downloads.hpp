#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace pindrel::platform {

// What became of a download, as the backend reports it to the application.
struct DownloadOutcome {
    bool completed = false;        // false: it failed or was cancelled
    std::filesystem::path file;    // the finished file (or where it would have been)
    std::filesystem::path folder;  // the folder it was saved in
    std::string name;              // the file's name as saved
};

// A file name to save a download under, from the name the server suggests: no folder part, no
// leading dots, no control characters, valid UTF-8, at most 255 bytes (the extension kept);
// "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// "name (n).ext" (n >= 1): the name to try when `name` is taken.
std::string numbered_file_name(std::string_view name, int n);

// Creates an empty file exclusively in `folder` under `name`, or under the first free
// numbered_file_name(name, n), so that no existing file is ever overwritten; answers its path.
// Never executable.
Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view name);

}  // namespace pindrel::platform
