#include <signal.h>
#include <spawn.h>

#include <cerrno>

#include "platform/posix/environment.hpp"
#include "platform/posix/system_error.hpp"
#include "platform/program_start.hpp"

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
    // Its own session: the installer goes on when this process and its terminal are gone. And
    // a clean signal state: what this process ignores or blocks (GIO ignores SIGPIPE) is not
    // the installer's business.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // The environment as this process found it, not as it changed it for itself.
    std::vector<std::string> environment = environment_for_programs();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    const int error =
        posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return errno_error("cannot start", start.program, error);
    return {};
}

}  // namespace pindrel::platform
