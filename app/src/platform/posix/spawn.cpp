#include <spawn.h>

#include <cerrno>

#include "platform/posix/system_error.hpp"
#include "platform/program_start.hpp"

extern char** environ;

namespace pindrel::platform {

Result<void> spawn_detached(const ProgramStart& start) {
    std::vector<char*> argv;
    std::string program = start.program.string();
    argv.push_back(program.data());
    std::vector<std::string> arguments = start.arguments;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (int error = posix_spawnattr_init(&attributes); error != 0)
        return errno_error("cannot start", start.program, error);
    // Its own session: the installer goes on when this process and its terminal are gone.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int error =
        posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return errno_error("cannot start", start.program, error);
    return {};
}

}  // namespace pindrel::platform
