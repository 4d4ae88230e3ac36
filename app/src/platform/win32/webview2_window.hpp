#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/app_load.hpp"
#include "platform/backend.hpp"
#include "platform/navigation_tracker.hpp"
#include "platform/page_crashes.hpp"
#include "platform/rate_limit.hpp"
#include "platform/unreachable.hpp"
#include "platform/win32/com.hpp"
#include "platform/win32/frame_window.hpp"
#include "platform/win32/webview2_environment.hpp"

namespace pindrel::platform::win32 {

// What a web view window takes from the backend; all of it outlives the window.
struct WebView2Services {
    const Context* context = nullptr;  // the packaged pages, the loopback test domain
    const ShellHooks* hooks = nullptr;
    Notifier* notifier = nullptr;
    std::function<Result<void>(std::string_view)> open_external;
    std::shared_ptr<WebView2Environment> environment;
};

// A window of the application whose page area is a WebView2 controller of the shared
// environment. The controller arrives asynchronously: the window is there at once, and its
// first address (and any navigate() before then) loads once the controller is ready.
class WebView2Window final : public FrameWindow {
  public:
    // Main thread.
    static Result<std::shared_ptr<WebView2Window>> create(const WindowSpec& spec,
                                                          WindowEventSink events, void* icon,
                                                          WebView2Services services);
    ~WebView2Window() override;

    Result<void> navigate(std::string_view url) override;
    Result<double> zoom() const override;
    Result<void> set_zoom(double level) override;
    Result<void> ask(const Question& question, QuestionAnswered answered) override;

  private:
    WebView2Window() = default;
    std::weak_ptr<WebView2Window> weak();

    void connect_environment();
    void attach(ComPtr<ICoreWebView2Environment> environment);
    void controller_ready(ComPtr<ICoreWebView2Controller> controller);
    Result<void> subscribe();
    void page_ready();
    void load(std::string address);
    void start_app_navigation();
    void release_view() noexcept;
    void apply_zoom(double level);
    void open_externally(const std::string& address);
    PageFacts shown_page() const;
    void refresh_badge(bool page_gone = false);
    // The strip above the page that names someone else's site: a text and a button, children
    // of the frame (destroyed with it), hidden until such a site shows.
    void make_site_strip();
    void show_site_of(const std::string& page);

    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool main_frame);
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_permission(ICoreWebView2PermissionRequestedEventArgs* args);
    HRESULT on_download(ICoreWebView2DownloadStartingEventArgs* args);
    HRESULT on_notification(ICoreWebView2NotificationReceivedEventArgs* args);
    HRESULT on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
    HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs* args);
    HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    HRESULT on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args);
    void apply_settings();
    // Camera and microphone: the shell decides, perhaps once the user has answered.
    void request_media(ICoreWebView2PermissionRequestedEventArgs* args, const PageFacts& facts,
                       PermissionKind kind);
    // Puts the question up, from the window's own message rather than inside an engine event:
    // the dialog runs a loop of its own until it is answered.
    void show_question();
    // The document the window showed has gone: its open question goes with it.
    void page_changed();
    void end_question(QuestionAnswer answer);

    // Where the application's load under way goes; "" when none is.
    std::string_view app_load() const;
    // The application's load was cancelled before it committed (a page's own navigations can
    // cancel it): start it again, a bounded number of times.
    void retry_app_load();
    // The page's process ended without the window asking: bring the page back, or say it
    // stopped working.
    void recover_page(bool out_of_memory);
    // The engine's browser process ended, and the controller with it: a new one, a few times.
    void restart_engine();
    // The page at `failing` could not be loaded: the local page that says so stands in for it.
    void show_unreachable(const std::string& failing, LoadFailure failure);
    // While that page shows: the page it stands for, loaded again, now or after the next wait.
    void retry_unreachable();
    void arm_retry();
    // A load from a local page started: give it unanswered_load_limit to answer.
    void watch_for_an_answer();
    void stop_timer(std::uintptr_t id);
    bool page_message(unsigned message, std::uintptr_t wparam, std::intptr_t lparam,
                      std::intptr_t& result) override;
    void watch_the_network();

    void page_resized() override;
    void page_visible(bool visible) override;
    void page_moved() override;
    bool page_focus() override;
    void page_destroyed() override;
    bool page_command(WindowCommand command) override;

    WebView2Services m_services;
    PageScope m_scope = PageScope::web;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_view;
    bool m_ready = false;                 // the bridge's script is in place: pages may load
    bool m_notifications = false;         // the runtime hands web notifications to the window
    std::optional<std::string> m_queued;  // the address to load once ready
    // The application's own load, from the request until it commits or ends: only the engine's
    // navigation for it has the application's rights, and the page may start none of its own.
    AppNavigation m_app;
    AppLoad m_app_load_steps;
    PageCrashes m_crashes;
    // A new controller after the engine's browser process ended: twice, then one every ten
    // minutes.
    RateLimit m_engine_restarts{2, std::chrono::minutes(10)};
    // The main frame's navigation under way (the last the rules let through), for its failure.
    std::uint64_t m_main_id = 0;
    std::string m_allowed_address;
    RetrySchedule m_retries;
    bool m_retry_armed = false;
    bool m_unanswered_armed = false;
    // The registration of the network change notice (NotifyIpInterfaceChange), if any.
    void* m_network_watch = nullptr;
    NavigationTracker m_tracker;
    // Counts the documents the main frame has shown: a late answer finds out whether the one
    // that asked is still there.
    std::uint64_t m_page_generation = 0;
    // The question over the window: its texts, who waits for it, its dialog once shown.
    struct OpenQuestion {
        Question question;
        QuestionAnswered answered;
        bool shown = false;
        bool withdrawn = false;
        void* dialog = nullptr;  // HWND
    };
    std::optional<OpenQuestion> m_question;
    BadgeState m_badge;  // the unread count the shown page's title gives, as last reported
    // The site strip's text and button (HWND), and whether they show.
    void* m_site_text = nullptr;
    void* m_site_button = nullptr;
    bool m_site_shown = false;
    double m_zoom = 1.0;
    bool m_applying_zoom = false;
    RateLimit m_external_opens{1, std::chrono::seconds(1)};
    RateLimit m_downloads{3, std::chrono::seconds(5)};
};

}  // namespace pindrel::platform::win32
