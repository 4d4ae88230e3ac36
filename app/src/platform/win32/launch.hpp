#pragma once

#include <filesystem>

#include "platform/error.hpp"
#include "platform/program_start.hpp"

namespace pindrel::platform::win32 {

// Asks the shell to "open" the program with its one parameter string, shown normally and with no
// working folder of its own: Windows asks for administrator confirmation where the program wants
// it. The shell's answer of 32 or less is an error.
Result<void> open_program(const ProgramStart& start);

// The system's temporary folder (GetTempPathW).
Result<std::filesystem::path> temporary_folder();

}  // namespace pindrel::platform::win32
