#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "platform/shell.hpp"
#include "platform/tray.hpp"
#include "updater/feed.hpp"
#include "updater/update_state.hpp"

namespace pindrel::updater {

inline constexpr std::chrono::seconds first_check_delay{20};
inline constexpr std::chrono::seconds recheck_interval{6 * 60 * 60};
inline constexpr std::chrono::seconds install_delay{8};
inline constexpr std::chrono::seconds in_use_poll_interval{60};

// What the update task works with: its clock, the feed check, the download and the install
// preparation. Registered by setup unless a test registered its own first.
struct UpdateServices {
    std::shared_ptr<Clock> clock;
    std::function<platform::Result<std::optional<UpdateDescription>>(std::stop_token)> check;
    std::function<platform::Result<platform::LargeBytes>(const UpdateDescription&, std::stop_token)>
        download;
    // Verifies and writes the package; answers the installer to start.
    std::function<platform::Result<platform::ProgramStart>(const PendingPair&)> prepare_install;
};

// What the installer hands back to the application it starts again: "--minimized" when
// `command_line` (the program, then its arguments) holds it, and nothing else.
std::vector<std::string> relaunch_arguments(const std::vector<std::string>& command_line);

// The real ones: the packaged feed and key over HTTPS, the steady clock, the system's
// temporary folder.
UpdateServices packaged_update_services(const platform::AppHandle& app);

// Starts the update task, which owns `item` (the tray's "update" entry) from now on: it waits
// 20 s, then checks the feed every 6 hours or when asked (CheckRequest), downloads and verifies
// a newer release, and installs it when the main window is not in use. Registers UpdateServices
// if none is. Main thread, once.
void start_update_task(const platform::AppHandle& app,
                       std::shared_ptr<platform::TrayMenuItem> item);

// Whether the user is looking at the main window: it exists, is visible and is not minimized (a
// failed query counts as not visible, or as not minimized). Main thread.
bool main_window_in_use(const platform::AppHandle& app);

// Installs the waiting update, if any: takes it out of PendingUpdate (of several callers exactly
// one gets it), prepares the installer, starts it and ends the application with 0. False when
// nothing was waiting or the install failed (the update is then gone). Any thread.
bool install_pending(const platform::AppHandle& app);
// The same from a thread that holds only a weak handle (the task, a notice's click).
bool install_pending(const platform::WeakAppHandle& app);

// The tray's "update" item and the check_for_updates command: asks the update task, without
// waiting for it, to install the waiting update now or, when none waits, to check. Any thread.
void check_or_install(const platform::AppHandle& app);

// The task's thread, registered as shared state so that it ends with the application: its
// destructor stops the task and waits for it.
class UpdateTask {
  public:
    UpdateTask(platform::WeakAppHandle app, std::shared_ptr<platform::TrayMenuItem> item,
               UpdateServices services);
    ~UpdateTask();
    UpdateTask(const UpdateTask&) = delete;
    UpdateTask& operator=(const UpdateTask&) = delete;

  private:
    std::shared_ptr<struct UpdateTaskState> m_state;
    std::jthread m_thread;
};

}  // namespace pindrel::updater
