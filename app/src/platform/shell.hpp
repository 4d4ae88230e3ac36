#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.hpp"
#include "platform/bridge.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/permissions/permission_registry.hpp"
#include "platform/state_registry.hpp"
#include "platform/window.hpp"

namespace pindrel::platform {

class ShellCore;
class AppHandle;

// The exit code of a start that cannot go on: the context could not be produced, the
// application could not be built, its windows could not be made, or setup failed.
inline constexpr int fatal_exit_code = 101;

using SetupFn = std::function<Result<void>(const AppHandle&)>;
// The application's page commands. Nothing when it does not know the command.
using CommandHandler =
    std::function<std::optional<CommandResult>(const AppHandle&, const Invocation&)>;
using WindowListener = std::function<void(const AppHandle&, Window&, WindowEvent&)>;
using WindowOpener = std::function<std::shared_ptr<Window>(const AppHandle&)>;
using DownloadListener = std::function<void(const AppHandle&, const DownloadOutcome&)>;
using BadgeListener =
    std::function<void(const AppHandle&, const std::string& window, const BadgeState&)>;
using SecondInstanceFn = std::function<void(const AppHandle&, SecondStart start)>;

class WeakAppHandle;

// A cheap, copyable reference to the running application, handed to every callback.
class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<ShellCore> core) : m_core(std::move(core)) {}

    template <class T>
    T& state() const {
        return states().get<T>();
    }
    template <class T>
    bool has_state() const {
        return states().has<T>();
    }
    template <class T, class... Args>
    bool manage(Args&&... args) const {
        return states().manage<T>(std::forward<Args>(args)...);
    }

    const Context& context() const;
    const std::vector<std::string>& arguments() const;
    // This application's own configuration folder (config home joined with the identifier).
    std::optional<std::filesystem::path> config_dir() const;

    // Main thread.
    std::shared_ptr<Window> window(std::string_view label) const;
    Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) const;

    // Any thread.
    void exit(int code) const;
    // Any thread: says `message` in one line on standard error and ends the event loop with
    // fatal_exit_code; the process then exits after the usual clean-up.
    void fatal(std::string_view message) const;
    void run_on_main(std::function<void()> task) const;
    void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> task) const;
    // Main thread (see Backend::monitor_areas).
    std::vector<Rect> monitor_areas() const;

    PermissionRegistry& permissions() const;
    // Main thread: the permission check, then the command handler.
    CommandResult invoke(const PageCall& call) const;
    Notifier* notifier() const;
    Result<std::shared_ptr<TrayIcon>> create_tray(const TraySpec& spec) const;
    Autostart* autostart() const;
    // Main thread: the desktop's default handler opens `uri` (see Backend::open_external).
    Result<void> open_external(std::string_view uri) const;
    // Any thread: starts a program that replaces this application (see Backend::start_program).
    Result<void> start_program(const ProgramStart& start) const;
    // Any thread, may block: the desktop's proxies for `url` (see Backend::proxies_for).
    std::vector<std::string> proxies_for(const std::string& url) const;
    // For callbacks the application itself keeps (tray, menu): they must not keep it alive.
    WeakAppHandle weak() const;

  private:
    StateRegistry& states() const;
    std::shared_ptr<ShellCore> m_core;
};

// What a worker thread or a late callback holds: the application while it runs, nothing once
// it is ending. Lock it for a step, never keep the strong handle.
class WeakAppHandle {
  public:
    explicit WeakAppHandle(std::weak_ptr<ShellCore> core) : m_core(std::move(core)) {}
    std::optional<AppHandle> lock() const;

  private:
    std::weak_ptr<ShellCore> m_core;
};

// The running application, owned by the main thread. When it goes, the shell core (the backend,
// its windows and the shared state) is destroyed here, on the main thread: it first refuses new
// locks of weak handles and waits a bounded while for the ones in use to be let go.
class App {
  public:
    explicit App(std::shared_ptr<ShellCore> core) : m_core(std::move(core)) {}
    ~App();
    App(App&&) noexcept = default;
    App& operator=(App&&) noexcept = default;
    AppHandle handle() const { return AppHandle(m_core); }
    // Runs the event loop on the calling thread; answers the exit code of the loop (0 at once
    // in a process that handed over to the running instance).
    int run();

  private:
    std::shared_ptr<ShellCore> m_core;
};

// Registrations, then build().
class Builder {
  public:
    explicit Builder(std::unique_ptr<Backend> backend);
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // Registered first: one instance per user session. A later start hands its arguments to the
    // running instance, whose `on_second_start` runs on the main thread once setup is done (a
    // start that comes earlier waits for it), and builds an App whose run() answers 0 at once,
    // before any window or web process exists.
    Builder& single_instance(SecondInstanceFn on_second_start);
    template <class T, class... Args>
    Builder& manage(Args&&... args) {
        states().manage<T>(std::forward<Args>(args)...);
        return *this;
    }
    Builder& commands(CommandHandler handler);
    Builder& setup(SetupFn setup);
    Builder& on_window_event(WindowListener listener);
    // Each download of a page that ended, saved or not. Main thread.
    Builder& on_download(DownloadListener listener);
    // The unread badge a window's page shows changed.
    Builder& on_badge(BadgeListener listener);
    // Test builds: what a WebDriver session's request for another browsing context opens.
    Builder& on_automation_window(WindowOpener opener);

    // Initialises the backend. On success the builder is spent.
    Result<App> build(Context context);

  private:
    StateRegistry& states();
    std::shared_ptr<ShellCore> m_core;
};

}  // namespace pindrel::platform
