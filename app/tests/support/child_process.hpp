#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace pindrel::test_support {

// Forks a child that runs `setup` then `work` for ever, and kills it (SIGKILL) at a random
// moment of `work`: the moment is drawn from `microseconds` once the child says it has begun, so
// a child that starts slowly (under a sanitizer) is still killed at work. Waits for it to end.
template <class Random, class Setup, class Work>
void kill_at_random_moment(Random& random, std::uniform_int_distribution<int>& microseconds,
                           Setup setup, Work work) {
    int started[2];
    if (::pipe(started) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
        setup();
        (void)!::write(started[1], "s", 1);
        for (;;) work();
    }
    char ready = 0;
    ::close(started[1]);
    (void)!::read(started[0], &ready, 1);
    ::close(started[0]);
    if (child < 0) return;
    ::usleep(static_cast<useconds_t>(microseconds(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// Runs a program (looked up on PATH) to its end; answers its exit status, or -1.
inline int run_program(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    std::vector<std::string> copy = command;
    for (auto& part : copy) argv.push_back(part.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program that runs beside the test and prints one line when it is ready (a server's
// port); killed and reaped when the object goes.
class BackgroundProgram {
  public:
    explicit BackgroundProgram(const std::vector<std::string>& command) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) return;
        std::vector<std::string> copy = command;
        std::vector<char*> argv;
        for (auto& part : copy) argv.push_back(part.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        m_output = ::fdopen(pipe_ends[0], "r");
    }
    ~BackgroundProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output) std::fclose(m_output);
    }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // The next line it prints, without its line end; empty once it has ended.
    std::string read_line() {
        std::string line;
        if (!m_output) return line;
        for (int c = std::fgetc(m_output); c != EOF && c != '\n'; c = std::fgetc(m_output))
            line += static_cast<char>(c);
        return line;
    }

  private:
    pid_t m_pid = -1;
    std::FILE* m_output = nullptr;
};

}  // namespace pindrel::test_support
