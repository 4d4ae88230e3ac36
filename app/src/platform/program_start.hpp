#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace pindrel::platform {

// A program to start and leave running: an installer that replaces this application.
struct ProgramStart {
    std::filesystem::path program;
    // Each argument as the program must receive it (POSIX hands them over one by one).
    std::vector<std::string> arguments;
    // The same as the one parameter string Windows passes (ShellExecuteW): usually
    // windows_command_line(arguments), but a program with a parser of its own (msiexec) gets
    // its own form.
    std::string windows_parameters;
    // Where the program was written for this start: whoever starts it removes the folder when
    // the start fails. Empty when there is none.
    std::filesystem::path scratch_folder;
};

// Joins arguments so that CommandLineToArgvW (and the C runtime) splits them back into exactly
// these arguments: an argument with a space, a tab, a line break or a quote (or an empty one) is
// quoted, with backslashes doubled only where they precede a quote.
std::string windows_command_line(const std::vector<std::string>& arguments);

// Starts `start` with no shell and without waiting for it, in a session of its own so that it
// outlives this process. POSIX.
Result<void> spawn_detached(const ProgramStart& start);

}  // namespace pindrel::platform
