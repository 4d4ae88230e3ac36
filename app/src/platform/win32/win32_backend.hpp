#pragma once

#include <memory>

#include "platform/backend.hpp"
#include "platform/win32/single_instance.hpp"

namespace pindrel::platform::win32 {

// The Windows backend: a message loop on the main thread, the application's windows, the
// notification-area icon and its balloons, start at login in the registry, the one-instance
// guard, and the shell's "open". Made on the main thread, with what claiming the instance gave
// (SingleInstance::claim, before anything else of the process is made).
std::unique_ptr<Backend> make_win32_backend(Result<std::unique_ptr<SingleInstance>> instance);

}  // namespace pindrel::platform::win32
