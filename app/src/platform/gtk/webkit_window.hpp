#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_load.hpp"
#include "platform/backend.hpp"
#include "platform/download_gestures.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/web_engine.hpp"
#include "platform/page_crashes.hpp"
#include "platform/rate_limit.hpp"
#include "platform/unreachable.hpp"
#include "platform/window.hpp"
#include "platform/window_keys.hpp"

namespace pindrel::platform::gtk {

// What a window's pages reach: the shell's command and permission hooks, the notifier.
struct WindowServices {
    ShellHooks hooks;
    Notifier* notifier = nullptr;
    // The desktop's default handler for an address pages may not show.
    std::function<Result<void>(std::string_view)> open_external;
    bool automation = false;  // views are driven by WebDriver
};

// A GtkWindow holding one WebKitWebView. Page calls arrive on this view, so the window they
// come from is known without asking the page.
class WebKitWindow : public Window, public std::enable_shared_from_this<WebKitWindow> {
  public:
    static Result<std::shared_ptr<WebKitWindow>> create(const WebEngine& engine,
                                                        const WindowSpec& spec,
                                                        WindowEventSink events,
                                                        const WindowServices& services);
    ~WebKitWindow() override;

    const std::string& label() const override { return m_label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> minimize() override;
    Result<void> focus(std::string_view activation_token) override;
    Result<void> close() override;
    Result<void> navigate(std::string_view url) override;
    Result<bool> is_visible() const override;
    Result<bool> is_minimized() const override;
    Result<WindowGeometry> geometry() const override;
    Result<void> set_geometry(const WindowGeometry& geometry) override;
    Result<double> zoom() const override;
    Result<void> set_zoom(double level) override;
    // The Linux dock's count is the application's, which the tray sends: a window has none.
    Result<void> show_badge(const BadgeState&) override { return {}; }
    Result<void> ask(const Question& question, QuestionAnswered answered) override;

    GtkWindow* gtk_window() const { return m_window.get(); }
    WebKitWebView* web_view() const { return m_view; }

    // The window that shows `view`; nothing for a view of no window, or one being destroyed.
    static std::shared_ptr<WebKitWindow> from_view(WebKitWebView* view);
    PageScope scope() const { return m_scope; }
    // The page the main frame has committed to ("" before the first commit), and whether a
    // main-frame load away from it is under way.
    const std::string& committed_url() const { return m_committed_url; }
    bool leaving() const;
    // Main thread: whether a download of `url` starting now follows a real click in a frame
    // the permission sets admit (DownloadGestures); it uses that click's navigation up.
    bool follows_click(std::string_view url);
    // Main thread: whether a download the page starts now may go ahead (a page may not flood
    // the download folder).
    bool take_download_turn();

  private:
    WebKitWindow(std::string label, WindowEventSink events, WindowServices services)
        : m_label(std::move(label)), m_events(std::move(events)), m_services(std::move(services)) {}
    void connect_signals();
    Result<void> alive() const;

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer self);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
    static gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer self);
    struct NoticeClick {
        std::weak_ptr<WebKitWindow> window;
        GObjectPtr<WebKitNotification> notification;
        std::string activation_token;
    };
    static std::function<void(const std::string&)> clicked_notice(
        const std::shared_ptr<WebKitWindow>& window, GObjectPtr<WebKitNotification> notification);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_title_changed(WebKitWebView*, GParamSpec*, gpointer self);
    // Tells the shell when the badge the page shows has changed.
    void report_badge();
    // Keeps the Badging API on exactly the pages that may use it now (a workspace granted
    // since the last navigation is one of them).
    void update_badge_api();
    CommandResult handle_badge_call(GVariant* params);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self);
    static void on_loading(WebKitWebView*, GParamSpec*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean on_tls_errors(WebKitWebView*, char* failing_uri, GTlsCertificate*,
                                  GTlsCertificateFlags, gpointer self);
    static void on_network_changed(GNetworkMonitor*, GParamSpec*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer self);

    // Camera and microphone: the shell decides, perhaps once the user has answered.
    void request_media(WebKitUserMediaPermissionRequest* request);
    // The document the window showed has gone (another committed, or its process ended): its
    // open question goes with it.
    void page_changed();
    // Takes the open question down and tells who waits for it.
    void end_question(QuestionAnswer answer);

    // The page the window shows, as the engine's requests of it are judged.
    PageFacts shown_page() const;
    // A call as the extension sends it, with the window's facts about its page.
    PageCall page_call(GVariant* params) const;
    CommandResult handle_invoke(GVariant* params) const;
    void load(std::string address);
    // Where the application's load under way goes; "" when none is.
    std::string_view app_load() const;
    // The application's load was cancelled before it committed (a page's own navigations can
    // cancel it): start it again, a bounded number of times.
    void retry_app_load();
    void open_externally(const std::string& address);
    // The page's process ended without the window asking: bring the page back, or say it
    // stopped working.
    void recover_page(WebKitWebProcessTerminationReason reason);
    // What the window's own keys do.
    void run_command(WindowCommand command);
    void zoom_to(double level);
    void go_through_history(int offset);
    // The page at `failing` could not be loaded: the local page that says so stands in for it.
    void show_unreachable(const std::string& failing, LoadFailure failure);
    // While that page shows: the page it stands for, loaded again, now or after the next wait.
    void retry_unreachable();
    void arm_retry();
    // A load from a local page started: give it unanswered_load_limit to answer.
    void watch_for_an_answer();
    // The user moved, resized, maximized or restored the window.
    void geometry_may_have_changed();
    void decide_navigation(WebKitPolicyDecision* decision, WebKitNavigationAction* action,
                           bool new_window);
    // The strip above the page that names someone else's site, hidden until one shows.
    void make_site_strip(GtkBox* column);
    void show_site_of(const std::string& page);
    static void on_site_strip_response(GtkInfoBar* bar, gint response, gpointer data);

    std::string m_label;
    PageBadge m_page_badge;
    BadgeState m_badge;  // as last reported
    std::vector<std::string> m_badge_pages;
    struct UserScriptUnref {
        void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
    };
    std::unique_ptr<WebKitUserScript, UserScriptUnref> m_badge_script;
    PageScope m_scope = PageScope::web;
    std::string m_committed_url;
    // Counts the documents the main frame has shown: a late answer finds out whether the one
    // that asked is still there.
    std::uint64_t m_page_generation = 0;
    // The question open over the window, and who waits for its answer.
    GObjectPtr<GtkWidget> m_question;
    QuestionAnswered m_answered;
    WindowEventSink m_events;
    WindowServices m_services;
    GObjectPtr<GtkWindow> m_window;
    WebKitWebView* m_view = nullptr;    // owned by m_window
    GtkWidget* m_site_strip = nullptr;  // owned by m_window; only in windows of web pages
    GtkLabel* m_site_origin = nullptr;  // in m_site_strip
    bool m_destroyed = false;
    bool m_minimized = false;
    bool m_maximized = false;
    // The size and place the window has when it is not maximized, as last reported.
    WindowGeometry m_normal;
    WindowGeometry m_reported;
    bool m_geometry_known = false;  // shown, and told where it is
    bool m_pending_show = false;    // created visible, not mapped yet
    // A load the application started, from the request until it commits or ends: the page
    // shown until then is leaving, and may start no navigation of its own.
    AppNavigation m_app;
    // A main-frame load has started and not yet committed or ended.
    bool m_provisional = false;
    AppLoad m_app_load_steps;
    PageCrashes m_crashes;
    SourceId m_app_load_watch;
    // What pages hand to other programs: one address a second, a few files, then one every
    // few seconds.
    RateLimit m_external_opens{1, std::chrono::seconds(1)};
    RateLimit m_downloads{3, std::chrono::seconds(5)};
    DownloadGestures m_download_gestures;
    // The waits between the retries of a page that could not be loaded, and the next one.
    RetrySchedule m_retries;
    SourceId m_retry_timer;
    // A load from a local page that has not had its first answer yet.
    SourceId m_unanswered_timer;
    std::string m_allowed_address;  // where the navigation rules last let the view go
    SignalConnection m_network_changes;
    SignalConnection m_connectivity_changes;
    // "Open link in browser" in the page's context menu.
    GObjectPtr<GSimpleAction> m_open_in_browser;
    GObjectPtr<GSimpleAction> m_copy_link;
    // Ctrl+scroll on a touchpad comes in fractions of a step.
    double m_zoom_scroll = 0;
};

}  // namespace pindrel::platform::gtk
