#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/error.hpp"

namespace pindrel::platform {

// Runs `work` on a new thread whose stack is `stack_size` bytes and waits for it to finish.
// An error only when the thread cannot be started.
Result<void> run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work);

// Names the calling thread as tools that list a process's threads show it (up to 15 bytes are
// kept on Linux). Nothing happens where the system cannot.
void name_this_thread(std::string_view name);

}  // namespace pindrel::platform
