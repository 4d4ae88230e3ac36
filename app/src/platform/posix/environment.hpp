#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pindrel::platform {

// Sets the variable `name` for this process alone: the programs it starts get what the variable
// was before (or nothing, when it was not set). Main thread, before other threads read the
// environment.
void set_for_this_process_only(const char* name, const char* value);

// The variables set that way, each with what programs started from here get (nothing: unset).
std::vector<std::pair<std::string, std::optional<std::string>>> values_for_programs();

// The environment of a program started from here, as NAME=value entries.
std::vector<std::string> environment_for_programs();

}  // namespace pindrel::platform
