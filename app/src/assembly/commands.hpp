#pragma once

#include <optional>

#include "platform/bridge.hpp"
#include "platform/shell.hpp"

namespace pindrel {

// The nine page commands. Runs on the main thread after the permission check; nothing when the
// name is not one of them. Argument errors are the shell's texts:
//   "command {name} missing required key {key}"
//   "invalid args `{key}` for command `{name}`: {what the JSON value is and should be}"
std::optional<platform::CommandResult> dispatch_command(const platform::AppHandle& app,
                                                        const platform::Invocation& call);

}  // namespace pindrel
