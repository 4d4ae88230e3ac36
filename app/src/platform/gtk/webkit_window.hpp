#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/web_engine.hpp"
#include "platform/page/page_controller.hpp"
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
    PageClock clock;
};

// A GtkWindow holding one WebKitWebView. The window's frame (size, place, state, keys, zoom,
// questions) is webkit_window.cpp; its page adapter (webkit_page.cpp) turns the view's signals
// into the facts the page controller decides on, and carries out what the controller asks of
// the engine. Page calls arrive on this view, so the window they come from is known without
// asking the page.
class WebKitWindow : public Window,
                     private PageEngine,
                     public std::enable_shared_from_this<WebKitWindow> {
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
    // The page's life: what is shown, whether it is leaving, what it may download.
    PageController& page() { return *m_page; }

  private:
    WebKitWindow(std::string label, WindowEventSink events, WindowServices services)
        : m_label(std::move(label)), m_events(std::move(events)), m_services(std::move(services)) {}
    void connect_signals();
    void connect_page_signals();
    Result<void> alive() const;

    // The frame.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);
    // What the window's own keys do.
    void run_command(WindowCommand command);
    void zoom_to(double level);
    void go_through_history(int offset);
    // The user moved, resized, maximized or restored the window.
    void geometry_may_have_changed();
    // Takes the open question down and tells who waits for it.
    void end_question(QuestionAnswer answer);
    // The strip above the page that names someone else's site, hidden until one shows.
    void make_site_strip(GtkBox* column);
    static void on_site_strip_response(GtkInfoBar* bar, gint response, gpointer data);

    // The page adapter: the view's signals, as facts for the controller.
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
    NavigationVerdict decide_navigation(WebKitNavigationAction* action, bool new_window);

    // What the controller asks of the engine.
    bool load(const std::string& address) override;
    void stop_loading() override;
    void end_page_process() override;
    bool loading() const override;
    void show_site(const std::optional<std::string>& origin) override;
    void offer_badge_api(const std::vector<std::string>& patterns) override;
    void document_gone() override;

    std::string m_label;
    std::unique_ptr<PageController> m_page;
    // The main frame's loads as the view reports them, numbered in the order they start: the
    // view names none of its own.
    std::uint64_t m_load_id = 0;
    bool m_load_committed = false;
    struct UserScriptUnref {
        void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
    };
    std::unique_ptr<WebKitUserScript, UserScriptUnref> m_badge_script;
    PageScope m_scope = PageScope::web;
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
    SignalConnection m_network_changes;
    SignalConnection m_connectivity_changes;
    // "Open link in browser" in the page's context menu.
    GObjectPtr<GSimpleAction> m_open_in_browser;
    GObjectPtr<GSimpleAction> m_copy_link;
    // Ctrl+scroll on a touchpad comes in fractions of a step.
    double m_zoom_scroll = 0;
};

}  // namespace pindrel::platform::gtk
