#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/bridge.hpp"
#include "platform/context.hpp"
#include "platform/downloads.hpp"
#include "platform/error.hpp"
#include "platform/notifier.hpp"
#include "platform/page/badge.hpp"
#include "platform/page/navigation.hpp"
#include "platform/program_start.hpp"
#include "platform/second_start.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace pindrel::platform {

// The engine's request of a page for the camera, the microphone or both.
struct MediaRequest {
    bool camera = false;
    bool microphone = false;
    // Runs once, on the main thread, now or later: whether the engine may go ahead.
    std::function<void(bool allow)> answer;
    // Whether the document that asked is still the window's page; null: it always is.
    std::function<bool()> still_shown;
};

// What the shell offers the backend. The backend reports facts; every decision and every text
// a page sees is made here, once, for all backends. Main thread.
struct ShellHooks {
    // One page call: who it is from, the permission check, the size limit, the arguments, the
    // command. Answers what the page's promise settles with.
    std::function<CommandResult(const PageCall&)> invoke;
    // Whether the page behind `facts` holds `permission` (notification:default for the web
    // Notification API).
    std::function<bool(const PageFacts&, std::string_view permission)> page_holds;
    // The answer to the engine's permission request of the page behind `facts`.
    std::function<bool(const PageFacts&, PermissionKind kind)> permission_request;
    // The engine's request for the camera or microphone of the page behind `facts`: answered
    // through `request.answer`, perhaps once the user has answered a question.
    std::function<void(const PageFacts&, MediaRequest request)> media_request;
    // Where a page may go.
    std::function<NavigationVerdict(const NavigationRequest&)> navigation;
    // The origin a window of web pages names above its page while its main frame shows `page`:
    // someone else's site (a sign-in page); nothing for the window's own.
    std::function<std::optional<std::string>(const std::string& window, std::string_view page)>
        foreign_origin;
    // The unread badge of the page in window `window` changed (already decided: the page may
    // show one, and this is its count).
    std::function<void(const std::string& window, const BadgeState& badge)> badge_changed;
    // A call of the Badging API (set_app_badge_call) from the page behind `call.from`: the badge
    // it sets, or why it may not. Only pages that may use the web Notification API may, from the
    // main frame of the main window.
    std::function<std::expected<BadgeState, std::string>(const PageCall& call)> badge_call;
    // The pages of window `window` that may use the Badging API, as match patterns
    // (UrlPattern::match_pattern); a page outside them gets no navigator.setAppBadge.
    std::function<std::vector<std::string>(const std::string& window)> badge_pages;
    // Whether a download may follow a real click in a frame of window `window` whose own
    // document is `frame_url` (download_click_admitted).
    std::function<bool(const std::string& window, std::string_view frame_url)> download_click;
    // A download of a page ended, saved or not.
    std::function<void(const DownloadOutcome&)> download_finished;
    // Test builds driven by WebDriver: the window for a new browsing context (the first
    // packaged window for the first one).
    std::function<std::shared_ptr<Window>(bool first)> automation_window;
};

// The toolkit under the shell: GTK + WebKitGTK on Linux, Win32 on Windows, and an in-memory
// backend for tests. It owns the event loop and the native windows; it decides nothing about
// the application.
class Backend {
  public:
    virtual ~Backend() = default;

    // Starts the toolkit and the web engine for this context (local page origin, data folders,
    // window icons). Main thread, before run().
    virtual Result<void> initialize(const Context& context, ShellHooks hooks) = 0;

    // Main thread. `events` sees every event of the new window.
    virtual Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec,
                                                          WindowEventSink events) = 0;

    // Runs the event loop on the calling (main) thread: `on_ready` first, then events, until an
    // exit is requested. Answers the exit code.
    virtual int run(std::function<void()> on_ready) = 0;

    // Any thread. Ends the loop with `code`.
    virtual void request_exit(int code) = 0;

    // Any thread. Runs `task` on the main thread, in the order posted.
    virtual void post(std::function<void()> task) = 0;

    // Any thread. Runs `task` on the main thread once `delay` has passed.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

    // Main thread. The areas of the connected monitors that windows may use, in desktop
    // coordinates; nothing where the desktop does not say.
    virtual std::vector<Rect> monitor_areas() const = 0;

    // The user's configuration folder (roaming AppData, $XDG_CONFIG_HOME), if it can be resolved.
    virtual std::optional<std::filesystem::path> config_home() const = 0;

    // The process's command-line arguments, the program path first.
    virtual const std::vector<std::string>& arguments() const = 0;

    // Makes this process the application's one instance, named `identifier`. When another
    // instance runs already, hands it this process's arguments and working directory and
    // answers false: this process then ends without a window. Called before initialize().
    // `on_second_start` runs on the main thread of the first instance for each later start,
    // whenever it comes (the shell holds those that come before setup is done).
    virtual Result<bool> claim_single_instance(
        const std::string& identifier, std::function<void(SecondStart)> on_second_start) = 0;

    // Main thread: adds the icon (the packaged window icon) to the notification area.
    virtual Result<std::shared_ptr<TrayIcon>> create_tray(const TraySpec& spec) = 0;

    // The desktop's notification service; nothing where there is none.
    virtual Notifier* notifier() = 0;
    // Start at login for this program with `arguments`; nothing where there is none.
    virtual Autostart* autostart() = 0;

    // Main thread. Hands `uri` to the desktop's default handler for its scheme (a browser for
    // http and https, the mail program for mailto, the file manager for a file:// folder).
    virtual Result<void> open_external(std::string_view uri) = 0;

    // Any thread. Starts a program that replaces this application (the update's installer) and
    // leaves it running: posix_spawn on Linux, the shell's "open" on Windows.
    virtual Result<void> start_program(const ProgramStart& start) = 0;

    // Any thread; may block. The proxies the desktop's settings name for `url`, best first
    // ("direct://", "http://host:port", "socks5://host:port"), as the web view uses them; empty
    // where the system's HTTP stack finds them itself.
    virtual std::vector<std::string> proxies_for(const std::string& url) {
        (void)url;
        return {};
    }
};

}  // namespace pindrel::platform
