#pragma once

#include <memory>

#include "platform/backend.hpp"

namespace pindrel::platform::win32 {

// The Windows backend: a message loop on the main thread, the application's windows, the
// notification-area icon and its balloons, start at login in the registry, the one-instance
// guard, and the shell's "open". Made on the main thread.
std::unique_ptr<Backend> make_win32_backend();

}  // namespace pindrel::platform::win32
