#pragma once

#include <functional>
#include <memory>

#include "platform/backend.hpp"
#include "platform/context.hpp"
#include "platform/shell.hpp"

namespace pindrel {

using ContextFactory = std::function<platform::Result<platform::Context>()>;

using platform::fatal_exit_code;

// Setup, once the event loop is ready and the main window exists: settings, tray, update task,
// start-minimized rule.
platform::Result<void> setup_app(const platform::AppHandle& app);

// The registrations, in order, on a builder for `backend`.
platform::Builder assemble(std::unique_ptr<platform::Backend> backend);

// The whole process after main(): registrations, the packaged context (on an 8 MiB stack),
// build, event loop. Answers the exit code.
int run_pindrel(std::unique_ptr<platform::Backend> backend, const ContextFactory& make_context);

}  // namespace pindrel
