#pragma once

#include <cstddef>
#include <functional>

#include "platform/error.hpp"

namespace pindrel::platform {

// Runs `work` on a new thread whose stack is `stack_size` bytes and waits for it to finish.
// An error only when the thread cannot be started.
Result<void> run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work);

}  // namespace pindrel::platform
