#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace pindrel::platform {

// "cannot write /x/y: Permission denied": what failed, on which file, in the system's words.
inline std::unexpected<Error> errno_error(std::string_view what, const std::filesystem::path& path,
                                          int code) {
    return fail(std::string(what) + " " + path.string() + ": " + std::strerror(code), code);
}

// The same for the error the last system call left in errno.
inline std::unexpected<Error> errno_error(std::string_view what,
                                          const std::filesystem::path& path) {
    return errno_error(what, path, errno);
}

}  // namespace pindrel::platform
