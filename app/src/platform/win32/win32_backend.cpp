/*
 * Runs the application's main thread on Windows: one hidden window receives posted tasks, timers
 * and the end of the session, and run() pumps messages until an exit code is set. Other threads
 * hand work over through post(), whose mutex guards the queue; timers and the exit code are
 * touched only on the main thread. initialize() must come before create_window(), because it
 * decides whether an environment for web views exists; without one, windows are plain and show a
 * notice instead.
 */
#include "platform/win32/win32_backend.hpp"

#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <shobjidl.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/external_address.hpp"
#include "platform/guarded.hpp"
#include "platform/log.hpp"
#include "platform/win32/app_icon.hpp"
#include "platform/win32/folders.hpp"
#include "platform/win32/launch.hpp"
#include "platform/win32/plain_window.hpp"
#include "platform/win32/registry_autostart.hpp"
#include "platform/win32/shell_tray.hpp"
#include "platform/win32/single_instance.hpp"
#include "platform/win32/webview2_environment.hpp"
#include "platform/win32/webview2_runtime.hpp"
#include "platform/win32/webview2_window.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/window_object.hpp"

namespace pindrel::platform::win32 {
namespace {

constexpr UINT run_tasks_message = WM_APP + 7;

// GetModuleFileNameW cuts a path that does not fit and returns the full buffer size, so only a
// length below the size proves the path is whole. Otherwise the buffer doubles, from 260 to 520
// characters and so on, and the call is repeated.
std::optional<std::wstring> executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Notices go to the notification-area icon as its balloons, on the main thread; before the
// icon exists there is nowhere to show them.
class BalloonNotifier final : public Notifier {
  public:
    explicit BalloonNotifier(Backend& backend) : m_backend(backend) {}
    void attach(std::weak_ptr<ShellTray> tray) { m_tray = std::move(tray); }
    // Success means only that the notice was queued. The task holds a copy of the notice and a
    // weak reference to the icon, so an icon destroyed in the meantime simply drops it.
    Result<void> show(const Notice& notice) override {
        m_backend.post([tray = m_tray, notice] {
            if (auto icon = tray.lock()) (void)icon->show(notice);
        });
        return {};
    }

  private:
    Backend& m_backend;
    std::weak_ptr<ShellTray> m_tray;
};

class Win32Backend final : public Backend {
  public:
    explicit Win32Backend(Result<std::unique_ptr<SingleInstance>> instance)
        : m_instance(std::move(instance)), m_notifier(*this) {
        m_arguments = this_start().arguments;
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        // A window procedure cannot capture, so the object travels as the last argument of
        // CreateWindowExW and window_object finds it again. Messages that come before WM_NCCREATE
        // have no object yet and get the default handling.
        type.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
            auto* self = window_object<Win32Backend>(window, message, lparam);
            if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
            return self->receive(window, message, wparam, lparam);
        };
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.lpszClassName = L"Pindrel.Tasks";
        ::RegisterClassExW(&type);
        // A hidden top-level window, not a message-only one: the session's end is broadcast
        // to top-level windows only.
        m_tasks = ::CreateWindowExW(WS_EX_TOOLWINDOW, type.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0,
                                    nullptr, nullptr, type.hInstance, this);
        if (!m_tasks)
            platform::log("cannot make the main thread's task window: %s",
                          system_message(::GetLastError()).c_str());
    }

    ~Win32Backend() override {
        // The order matters: the window goes first, so that no message reaches a half-destroyed
        // object, and the environment is released while COM is still initialized on this thread.
        if (m_tasks) ::DestroyWindow(m_tasks);
        m_environment.reset();
        if (m_com) ::CoUninitialize();
    }

    Result<void> initialize(const Context& context, ShellHooks hooks) override {
        m_hooks = std::move(hooks);
        // A program started from the Start menu has no console: what it has to say also goes
        // to a file beside settings.json, where a user can find it and send it.
        if (auto folder = config_folder(context.identity.identifier))
            log_to_file(*folder / L"pindrel.log");
        // The taskbar groups the windows, and Windows attributes notices, by this identity.
        ::SetCurrentProcessExplicitAppUserModelID(to_wide(context.identity.identifier).c_str());
        // If the path cannot be read, m_autostart stays empty and autostart() returns null.
        if (auto path = executable_path())
            m_autostart.emplace(RegistryAutostartSetup{
                .entry_name = to_wide(context.identity.product_name),
                .program_path = *path,
                .arguments = {L"--minimized"},
            });
        // The constructor can only log this failure; here it becomes an error, since neither tasks
        // nor timers could be delivered without the window.
        if (!m_tasks) return fail("the main thread's task window could not be made");
        // The web view, the shell's open and its dialogs want a single-threaded apartment.
        m_com = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        // Kept as a member because web view windows receive a pointer to it, as they do to m_hooks
        // and m_notifier.
        m_context = context;
        m_runtime = installed_webview2_runtime();
        if (m_runtime) {
            // The engine's profile stays on this machine: %LOCALAPPDATA%\<identifier>.
            auto local = local_folder();
            // A missing folder does not fail the start: m_environment stays null, and
            // create_window() falls back to plain windows.
            if (!local) {
                platform::log("no folder for the web view's data: %s",
                              local.error().message.c_str());
                m_runtime.reset();
            } else {
                m_environment = WebView2Environment::make(
                    *local / to_wide(context.identity.identifier), std::string(local_page_origin));
            }
        }
        return {};
    }

    Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec,
                                                  WindowEventSink events) override {
        if (m_environment) {
            auto window = WebView2Window::create(
                spec, std::move(events), application_icon(),
                {.context = &m_context,
                 .hooks = &m_hooks,
                 .notifier = &m_notifier,
                 .open_external = [this](std::string_view uri) { return open_external(uri); },
                 .environment = m_environment,
                 .clock = backend_page_clock(*this)});
            if (!window) return std::unexpected(window.error());
            return std::shared_ptr<Window>(std::move(*window));
        }
        auto window =
            PlainWindow::create(spec, std::move(events), application_icon(), no_web_view_notice());
        if (!window) return std::unexpected(window.error());
        return std::shared_ptr<Window>(std::move(*window));
    }

    int run(std::function<void()> on_ready) override {
        // Queued rather than called, so on_ready runs as a task from inside the loop, ahead of
        // anything posted later.
        post(std::move(on_ready));
        MSG message{};
        while (!m_exit_code) {
            const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
            // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop, and without
            // an exit code run() returns 0.
            if (got <= 0) break;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
            // The exchange clears the flag before the queue is taken, so a wake-up lost while the
            // tasks run sets it again and is seen on a later pass.
            if (m_wake_lost.exchange(false)) run_tasks();
        }
        return m_exit_code.value_or(0);
    }

    void request_exit(int code) override {
        // The first request wins, because the exchange replaces only -1: request_exit(3) followed
        // by request_exit(0) exits with 3. The local is needed since a failed exchange writes the
        // current value into it.
        int none = -1;
        m_requested.compare_exchange_strong(none, code);
        // Setting the code in a task keeps m_exit_code on the main thread. PostQuitMessage also
        // reaches a nested message loop, should the task be running inside one.
        post([this] {
            m_exit_code = m_requested.load();
            ::PostQuitMessage(*m_exit_code);
        });
    }

    void post(std::function<void()> task) override {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            // Only the post that finds the queue empty sends a message: three posts before the
            // loop gets to them cause one wake-up and run in the order they were queued.
            wake = m_queue.empty();
            m_queue.push_back(std::move(task));
        }
        // One wake-up for a run of posts: the loop takes the whole queue, in order. A full
        // message queue (10,000 posts, another process's flood among them) refuses it; the next
        // posts would see a queue not empty and never wake the loop, so the loop looks itself.
        if (wake && m_tasks && !::PostMessageW(m_tasks, run_tasks_message, 0, 0))
            m_wake_lost = true;
    }

    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        // A timer has to be set by the thread that owns the window, so the request goes through
        // post(). This also leaves m_timers without need of a lock; the delay counts from when
        // this task runs.
        post([this, delay, task = std::move(task)]() mutable {
            const UINT_PTR id = ++m_last_timer;
            m_timers.emplace(id, std::move(task));
            // Clamped before the cast to UINT, so a zero or negative delay becomes the system's
            // minimum of 10 ms rather than wrapping to a huge value.
            const auto milliseconds =
                std::clamp<std::int64_t>(delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
            if (!::SetTimer(m_tasks, id, static_cast<UINT>(milliseconds), nullptr))
                m_timers.erase(id);
        });
    }

    std::vector<Rect> monitor_areas() const override {
        std::vector<Rect> areas;
        ::EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
                MONITORINFO info{};
                info.cbSize = sizeof info;
                // The work area leaves out the taskbar, and its edges become a size: left 1920 and
                // right 3840 give a width of 1920. A monitor that cannot be queried is skipped.
                if (::GetMonitorInfoW(monitor, &info))
                    reinterpret_cast<std::vector<Rect>*>(list)->push_back(
                        {info.rcWork.left, info.rcWork.top, info.rcWork.right - info.rcWork.left,
                         info.rcWork.bottom - info.rcWork.top});
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&areas));
        return areas;
    }

    std::optional<std::filesystem::path> config_home() const override {
        auto roaming = roaming_folder();
        if (!roaming) return std::nullopt;
        return *roaming;
    }

    const std::vector<std::string>& arguments() const override { return m_arguments; }

    // main() claimed the instance before it made this backend. A start that arrives is taken
    // on with a task of its own, so that the later process is answered at once and goes.
    Result<bool> claim_single_instance(const std::string&,
                                       std::function<void(SecondStart)> on_second_start) override {
        // m_instance has three states: an error is passed on, a null pointer gives false, and an
        // object means this process holds the instance and starts listening.
        if (!m_instance) return std::unexpected(m_instance.error());
        if (!*m_instance) return false;
        (*m_instance)
            ->listen([this, on_second_start = std::move(on_second_start)](SecondStart start) {
                post([on_second_start, start = std::move(start)]() mutable {
                    on_second_start(std::move(start));
                });
            });
        return true;
    }

    Result<std::shared_ptr<TrayIcon>> create_tray(const TraySpec& spec) override {
        auto tray = ShellTray::create(spec, application_icon());
        if (!tray) return std::unexpected(tray.error());
        // The notifier keeps only a weak reference, so the caller owns the icon. A later tray
        // takes over the notices from an earlier one.
        m_notifier.attach(*tray);
        return std::shared_ptr<TrayIcon>(std::move(*tray));
    }

    Notifier* notifier() override { return &m_notifier; }

    Autostart* autostart() override { return m_autostart ? &*m_autostart : nullptr; }

    // Only addresses the navigation rules hand out arrive here: http, https, mailto, a
    // download's folder.
    Result<void> open_external(std::string_view uri) override {
        // ShellExecuteW returns a number dressed as a handle: values above 32 mean success, lower
        // ones are error codes, such as 2 for a file not found.
        const auto result = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(nullptr, L"open", to_wide(address_to_hand_on(uri)).c_str(), nullptr,
                            nullptr, SW_SHOWNORMAL));
        if (result <= 32)
            return fail("the shell could not open " + std::string(uri) + " (" +
                            std::to_string(result) + ")",
                        static_cast<int>(result));
        return {};
    }

    Result<void> start_program(const ProgramStart& start) override { return open_program(start); }

  private:
    // Where a page would be without the runtime: what to install and where to get it.
    PlainWindowNotice no_web_view_notice() {
        return {
            "Pindrel needs the Microsoft Edge WebView2 Runtime to show your workspace. "
            "Install it, then start Pindrel again.",
            "Get the WebView2 Runtime", [this] { (void)open_external(webview2_download_page); }};
    }

    void run_tasks() {
        // Swapping the queue out lets tasks run without the lock, so a task may itself call
        // post(). What it posts lands in the emptied m_queue, raises its own wake-up and runs in a
        // later batch.
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_queue);
        }
        for (auto& task : tasks) guarded("a task on the main thread", task);
    }

    LRESULT receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        switch (message) {
            case run_tasks_message:
                run_tasks();
                return 0;
            case WM_TIMER: {
                ::KillTimer(window, wparam);
                // SetTimer repeats until it is killed, so killing it first makes each timer fire
                // once. An id without an entry is ignored.
                auto found = m_timers.find(wparam);
                if (found == m_timers.end()) return 0;
                // Moved out and erased before it runs, so the entry is already gone if the task
                // runs a message loop that delivers other timers.
                auto task = std::move(found->second);
                m_timers.erase(found);
                guarded("a task on the main thread", task);
                return 0;
            }
            case WM_ENDSESSION:
                // The session ends: leave as a quit would.
                if (wparam) request_exit(0);
                return 0;
            default:
                return ::DefWindowProcW(window, message, wparam, lparam);
        }
    }

    std::vector<std::string> m_arguments;
    ShellHooks m_hooks;
    HWND m_tasks = nullptr;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    // Set by post() on whichever thread was refused a wake-up and cleared by the loop, hence
    // atomic.
    std::atomic<bool> m_wake_lost{false};
    std::map<UINT_PTR, std::function<void()>> m_timers;
    // Incremented before use, so ids start at 1; they are the keys of m_timers and come back as
    // the wparam of WM_TIMER.
    UINT_PTR m_last_timer = 0;
    // -1 means no exit was requested yet.
    std::atomic<int> m_requested{-1};
    std::optional<int> m_exit_code;
    Result<std::unique_ptr<SingleInstance>> m_instance;
    std::optional<RegistryAutostart> m_autostart;
    std::optional<std::string> m_runtime;
    Context m_context;
    std::shared_ptr<WebView2Environment> m_environment;
    bool m_com = false;
    BalloonNotifier m_notifier;
};

}  // namespace

// Must run on the thread that later calls run(): the constructor creates the task window, and a
// window's messages go to the queue of the thread that made it.
std::unique_ptr<Backend> make_win32_backend(Result<std::unique_ptr<SingleInstance>> instance) {
    return std::make_unique<Win32Backend>(std::move(instance));
}

}  // namespace pindrel::platform::win32
