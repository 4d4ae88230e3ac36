#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.hpp"
#include "platform/download_gestures.hpp"
#include "platform/downloads.hpp"
#include "platform/page/app_load.hpp"
#include "platform/page/badge.hpp"
#include "platform/page/navigation.hpp"
#include "platform/page/navigation_tracker.hpp"
#include "platform/page/page_crashes.hpp"
#include "platform/page/unreachable.hpp"
#include "platform/rate_limit.hpp"

namespace pindrel::platform {

// The web engine under one window's page, as the page controller drives it. The window that
// owns both implements it. Main thread.
class PageEngine {
  public:
    virtual ~PageEngine() = default;
    // Starts a main-frame load of `address` (absolute): the application's own. False when the
    // engine refused to start it.
    virtual bool load(const std::string& address) = 0;
    // Stops whatever the main frame is loading.
    virtual void stop_loading() = 0;
    // The page keeps the window from loading the application's page: end its process, or what
    // the engine offers instead.
    virtual void end_page_process() = 0;
    // Whether the engine is loading anything now.
    virtual bool loading() const = 0;
    // The origin to name above the page (someone else's site), or nothing to hide the strip.
    virtual void show_site(const std::optional<std::string>& origin) = 0;
    // From the next document on, the Badging API is in exactly the pages these patterns
    // (UrlPattern::match_pattern) match; none for an empty list.
    virtual void offer_badge_api(const std::vector<std::string>& patterns) = 0;
    // The document the main frame showed has gone (another committed, or its process ended):
    // whatever the window had open for it (a question) goes with it.
    virtual void document_gone() = 0;
};

// The main thread's time as the controller sees it: the backend's timers when shipped,
// virtual time in tests.
struct PageClock {
    using time_point = std::chrono::steady_clock::time_point;
    std::function<time_point()> now;
    // Runs the task on the main thread once the delay has passed. The controller ignores a task
    // it no longer waits for, so timers need no cancelling here.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> run_later;
};

// The steady clock and the backend's timers.
PageClock backend_page_clock(Backend& backend);

struct PageSetup {
    std::string label;
    PageScope scope = PageScope::web;
    std::string local_origin;  // where the packaged pages are served
    // The engine gives every navigation an id that its start, redirects, commit and end carry
    // (WebView2), so the application's load is told apart by its id, and the engine reports the
    // application's load being cancelled. Without ids (WebKitGTK) the controller looks at the
    // engine's loading state until that load commits.
    bool navigation_ids = false;
    // The page reports the person's real clicks (clicked()), so downloads can be held to them.
    bool reports_clicks = false;
};

struct PageServices {
    const ShellHooks* hooks = nullptr;
    // The desktop's default handler for an address pages may not show.
    std::function<Result<void>(std::string_view)> open_external;
    PageClock clock;
};

// Everything that happens to one window's page, between the engine's facts and the shell's
// decisions: the application's own loads and their retries when a page cancels them, the
// "unreachable" page and its retries, a page whose process ended, which document is shown and
// whether it is leaving, the site strip, the unread badge, new windows, and what the page hands
// to other programs. Windows translate the engine's events into the calls below and carry out
// what the controller asks of the engine; they decide nothing. Main thread.
class PageController {
  public:
    PageController(PageSetup setup, PageEngine& engine, PageServices services);
    ~PageController();
    PageController(const PageController&) = delete;
    PageController& operator=(const PageController&) = delete;

    // --- What the application does -------------------------------------------------------------

    // The application loads `address` (absolute) in the window: its first page, a navigate(),
    // a retry. The page shown is leaving from now until that load commits or ends.
    void load(std::string address);
    // The user's "Open in browser" on the site strip: the page shown, handed over.
    void open_shown_page_externally();
    // The user asked to reload: on the page that stands in for one that could not be loaded,
    // that one is tried again (answers true); any other page the engine reloads itself.
    bool retry_instead_of_reload();
    // The network came back or changed: a page that could not be loaded is tried again now,
    // and then on the schedule from its start.
    void network_changed();

    // --- The engine's facts ----------------------------------------------------------------------

    // A navigation the engine is about to start, in the window or for a new one.
    struct Navigation {
        std::string url{};
        NavigationTarget target = NavigationTarget::any_frame;
        NavigationKind kind = NavigationKind::other;
        std::optional<std::uint64_t> id{};  // where the engine names navigations
        bool redirect = false;
        bool user_gesture = false;
        // Neither a link, a form, a reload nor history: how the application's own load shows.
        bool plain = true;
        // A step back or forward to an entry the engine did not say is reachable.
        bool unchecked_history_step = false;
    };
    // What the engine does with it. A main-frame navigation that is allowed is reported again
    // by the engine when it starts (load_started); with navigation ids, an allowed main-frame
    // navigation counts as started now.
    NavigationVerdict navigation_starting(const Navigation& navigation);
    // window.open() and links with a target: no page opens a second window of the application;
    // the address goes where the rules send new windows.
    void new_window_requested(std::string_view url, NavigationKind kind, bool user_gesture);

    // A main-frame load started (or was redirected) under `id`.
    void load_started(std::uint64_t id, std::string url, bool redirect);
    // Load `id` committed its document (`url` where the engine says; else the address it
    // started for), titled `title`.
    void committed(std::uint64_t id, std::optional<std::string> url, std::string_view title);
    // How a main-frame load ended.
    struct LoadEnd {
        std::uint64_t id = 0;
        bool success = false;    // its document committed
        bool cancelled = false;  // stopped by another load or by the window
        // Why the page could not be loaded; nothing for an end that is no failure of the page
        // (cancelled, refused, a download, a window of local pages).
        std::optional<LoadFailure> failure{};
        std::string failing_url{};  // "" for the address the rules last let through
        // The engine's final word on the load (WebKitGTK's "finished", after any failure).
        bool finished = true;
    };
    // Answers whether the unreachable page now stands in for it (the engine shows nothing of
    // its own).
    bool load_ended(const LoadEnd& end);
    // The engine stopped loading without saying how the load ended (a download, "204 No
    // Content").
    void stopped_loading(std::uint64_t id);
    // The process behind the page ended. `by_window`: the controller asked for it.
    void page_process_ended(bool by_window, bool out_of_memory);
    // The engine's whole browser process ended and the window starts a new one: the page it
    // loads first ("" for none), decided as after a page's process ended. The page's state
    // starts over.
    std::string page_for_new_engine();
    void title_changed(std::string_view title);

    // A page's call of the bridge, from the document at `document_url`. The Badging API's calls
    // come this way too.
    struct Call {
        std::string command{};
        std::string arguments{};
        std::string document_url{};
        bool main_frame = true;
        bool oversized = false;
    };
    CommandResult call(Call call);
    // A real click (or context menu) in the document at `frame_url`.
    void clicked(std::string_view frame_url);
    // The context menu opened on a link: "Download Linked File" is the person's own act, as a
    // click on the link would have been.
    void link_menu_opened(std::string_view link);
    // Whether a download of `url` the page starts now may go ahead: only a web page's, in a
    // window of web pages; where the engine reports the person's clicks, only after a real click
    // in a frame the permission sets admit (it uses that click up); and a page may not flood the
    // download folder.
    bool download_may_start(std::string_view url);
    // The engine's permission request of the page shown (or of `document_url`, where the engine
    // names the asking frame).
    bool permission_request(PermissionKind kind,
                            std::optional<std::string> document_url = std::nullopt);
    // Camera or microphone: the shell decides, perhaps once the user has answered. `answer`
    // runs exactly once.
    void media_request(bool camera, bool microphone, std::function<void(bool)> answer,
                       std::optional<std::string> document_url = std::nullopt);
    // Whether the page shown (or the document at `document_url`, where the engine names the
    // sender) may use the engine's Notification API.
    bool may_notify(std::optional<std::string> document_url = std::nullopt) const;
    // Hands `address` to the desktop for the page, at most one a second.
    void open_externally(const std::string& address);

    // The window and its view have gone: nothing that waits for the page goes on.
    void view_gone();

    // --- What the window asks
    // ---------------------------------------------------------------------

    const std::string& label() const { return m_setup.label; }
    PageScope scope() const { return m_setup.scope; }
    // The page the main frame has committed to; "" before the first commit.
    const std::string& committed_url() const { return m_tracker.committed_url(); }
    // A load away from the page shown is under way (the application's or the main frame's).
    bool leaving() const { return m_app.under_way() || m_tracker.leaving(); }
    // The page shown, as the engine's requests of it are judged.
    PageFacts shown_page() const;
    // Counts the documents the main frame has shown: a late answer finds out whether the one
    // that asked is still there.
    std::uint64_t generation() const { return m_generation; }
    const BadgeState& badge() const { return m_badge; }

  private:
    struct Timer {
        std::uint64_t generation = 0;
        bool armed = false;
    };
    void arm(Timer PageController::*timer, std::chrono::milliseconds delay,
             void (PageController::*fire)());
    static void disarm(Timer& timer);

    std::string_view app_load() const;
    void start_app_load();
    void watch_app_load();
    void app_load_check();
    void retry_app_load();
    void watch_for_an_answer();
    void no_answer();
    void show_unreachable(const std::string& failing, LoadFailure failure);
    void arm_retry();
    void retry_timer_fired();
    void retry_unreachable();
    void document_gone();
    void report_badge();
    void offer_badge_api();

    PageSetup m_setup;
    PageEngine& m_engine;
    PageServices m_services;
    // Timers hold this weakly: a timer that comes after the controller went does nothing.
    std::shared_ptr<PageController*> m_self;

    NavigationTracker m_tracker;
    AppNavigation m_app;
    AppLoad m_app_load_steps;
    Timer m_app_load_watch;
    std::uint64_t m_main_id = 0;    // the main frame's load under way, the last one started
    std::string m_allowed_address;  // where the rules last let a navigation go
    std::uint64_t m_generation = 0;

    RetrySchedule m_retries;
    Timer m_retry_timer;
    Timer m_unanswered_timer;  // a load from a local page that has had no answer yet
    PageCrashes m_crashes;

    PageBadge m_page_badge;
    BadgeState m_badge;                                     // as last reported
    std::optional<std::vector<std::string>> m_badge_pages;  // as last offered

    DownloadGestures m_download_gestures;
    // What pages hand to other programs: one address a second, a few files, then one every few
    // seconds.
    RateLimit m_external_opens{1, std::chrono::seconds(1)};
    RateLimit m_downloads{3, std::chrono::seconds(5)};
};

}  // namespace pindrel::platform
