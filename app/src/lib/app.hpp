#pragma once

#include <functional>
#include <memory>

#include "platform/backend.hpp"
#include "platform/context.hpp"
#include "platform/shell.hpp"

namespace pindrel {

using ContextFactory = std::function<platform::Result<platform::Context>()>;

// Exit code of a start that cannot go on: the context could not be produced, the application
// could not be built, or setup failed.
inline constexpr int fatal_exit_code = 101;

// Setup, once the event loop is ready and the main window exists: settings, tray, update task,
// start-minimized rule.
platform::Result<void> setup_app(const platform::AppHandle& app);

// The registrations, in order, on a builder for `backend`.
platform::Builder assemble(std::unique_ptr<platform::Backend> backend);

// The whole process after main(): registrations, the packaged context (on an 8 MiB stack),
// build, event loop. Answers the exit code.
int run_pindrel(std::unique_ptr<platform::Backend> backend, const ContextFactory& make_context);

}  // namespace pindrel
