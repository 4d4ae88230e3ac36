#pragma once

#include <expected>
#include <string>

namespace pindrel::platform {

// An error as a value: what failed, in words a person can read, and the system's code where
// there is one (errno, a Win32 error, a GLib error code).
struct Error {
    std::string message;
    int code = 0;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, int code = 0) {
    return std::unexpected(Error{std::move(message), code});
}

}  // namespace pindrel::platform
