// The page adapter of a WebKitWindow: the view's signals become the page controller's facts,
// and what the controller asks of the engine happens here. Nothing here decides.

#include <utility>

#include "platform/gtk/bridge_protocol.hpp"
#include "platform/gtk/webkit_context_menu.hpp"
#include "platform/gtk/webkit_window.hpp"
#include "platform/gtk/webkit_window_signals.hpp"
#include "platform/log.hpp"
#include "platform/page/attribution.hpp"
#include "platform/page/context_menu.hpp"
#include "platform/page_scripts.hpp"
#include "platform/start_timeline.hpp"

namespace pindrel::platform::gtk {

using namespace window_signals;

namespace {

static_assert(bridge_protocol::max_arguments == max_call_arguments);

std::optional<PermissionKind> permission_kind(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::notifications;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media))
            return PermissionKind::display_capture;
        return webkit_user_media_permission_is_for_video_device(media) ? PermissionKind::camera
                                                                       : PermissionKind::microphone;
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::geolocation;
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PermissionKind::pointer_lock;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::clipboard_read;
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
        return PermissionKind::device_enumeration;
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return PermissionKind::media_keys;
    return std::nullopt;
}

NavigationKind navigation_kind(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return NavigationKind::link;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
            return NavigationKind::form;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return NavigationKind::back_forward;
        // A form sent again is the reload of its answer, or the way back to it.
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return NavigationKind::reload;
        default:
            return NavigationKind::other;
    }
}

std::string request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

// A request the engine waits on: answered exactly once, and refused if it goes unanswered.
class PendingMedia {
  public:
    explicit PendingMedia(WebKitUserMediaPermissionRequest* request)
        : m_request(GObjectPtr<WebKitUserMediaPermissionRequest>::share(request)) {}
    ~PendingMedia() { answer(false); }
    PendingMedia(const PendingMedia&) = delete;
    PendingMedia& operator=(const PendingMedia&) = delete;
    void answer(bool allow) {
        if (!m_request) return;
        auto* request = WEBKIT_PERMISSION_REQUEST(m_request.get());
        if (allow) {
            webkit_permission_request_allow(request);
        } else {
            webkit_permission_request_deny(request);
        }
        m_request.reset();
    }

  private:
    GObjectPtr<WebKitUserMediaPermissionRequest> m_request;
};

}  // namespace

void WebKitWindow::connect_page_signals() {
    auto self = shared_from_this();
    connect<&on_context_menu>(m_view, "context-menu", self);
    connect<&on_user_message>(m_view, "user-message-received", self);
    connect<&on_permission_request>(m_view, "permission-request", self);
    connect<&on_show_notification>(m_view, "show-notification", self);
    // No handler for "close": a page's window.close() neither hides the window nor ends the
    // application; only the user closes it.
    connect<&on_load_changed>(m_view, "load-changed", self);
    connect<&on_title_changed>(m_view, "notify::title", self);
    connect<&on_load_failed>(m_view, "load-failed", self);
    connect<&on_loading>(m_view, "notify::is-loading", self);
    connect<&on_decide_policy>(m_view, "decide-policy", self);
    connect<&on_create>(m_view, "create", self);
    connect<&on_web_process_terminated>(m_view, "web-process-terminated", self);
    if (m_scope != PageScope::web) return;
    connect<&on_tls_errors>(m_view, "load-failed-with-tls-errors", self);
    GNetworkMonitor* network = g_network_monitor_get_default();
    // A route appearing changes "network-available"; NetworkManager's verdict that the internet
    // is reachable again changes only "connectivity".
    m_network_changes.assign(
        network, g_signal_connect_data(network, "notify::network-available",
                                       G_CALLBACK(Trampoline<&on_network_changed>::call),
                                       new WeakWindow(self), free_weak, GConnectFlags{}));
    m_connectivity_changes.assign(
        network, g_signal_connect_data(network, "notify::connectivity",
                                       G_CALLBACK(Trampoline<&on_network_changed>::call),
                                       new WeakWindow(self), free_weak, GConnectFlags{}));
}

// --- What the controller asks of the engine -----------------------------------------------------

bool WebKitWindow::load(const std::string& address) {
    if (m_destroyed || !m_view) return false;
    webkit_web_view_load_uri(m_view, address.c_str());
    return true;
}

void WebKitWindow::stop_loading() {
    if (!m_destroyed && m_view) webkit_web_view_stop_loading(m_view);
}

void WebKitWindow::end_page_process() {
    if (!m_destroyed && m_view) webkit_web_view_terminate_web_process(m_view);
}

bool WebKitWindow::loading() const {
    return !m_destroyed && m_view && webkit_web_view_is_loading(m_view);
}

void WebKitWindow::show_site(const std::optional<std::string>& origin) {
    if (!m_site_strip || m_destroyed) return;
    if (!origin) {
        gtk_widget_hide(m_site_strip);
        return;
    }
    gtk_label_set_text(m_site_origin, origin->c_str());
    gtk_widget_show(m_site_strip);
}

void WebKitWindow::offer_badge_api(const std::vector<std::string>& patterns) {
    if (m_destroyed || !m_view) return;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(m_view);
    if (m_badge_script) webkit_user_content_manager_remove_script(content, m_badge_script.get());
    m_badge_script.reset();
    if (patterns.empty()) return;
    std::vector<const char*> allow;
    for (const auto& page : patterns) allow.push_back(page.c_str());
    allow.push_back(nullptr);
    // The engine matches each new document against the list before its first script: pages
    // outside it never see the functions. The calls themselves are judged again one by one.
    m_badge_script.reset(
        webkit_user_script_new(page_scripts::badge_api, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr));
    webkit_user_content_manager_add_script(content, m_badge_script.get());
}

void WebKitWindow::document_gone() {
    end_question(QuestionAnswer::none);
}

// --- Loads
// ------------------------------------------------------------------------------------------

void WebKitWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed) return;
    const char* uri = webkit_web_view_get_uri(view);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            self->m_load_committed = false;
            self->m_page->load_started(++self->m_load_id, uri ? uri : "", false);
            break;
        case WEBKIT_LOAD_REDIRECTED:
            self->m_page->load_started(self->m_load_id, uri ? uri : "", true);
            break;
        case WEBKIT_LOAD_COMMITTED: {
            mark_start_step("load committed");
            self->m_load_committed = true;
            const char* title = webkit_web_view_get_title(view);
            self->m_page->committed(self->m_load_id, std::string(uri ? uri : ""),
                                    title ? title : "");
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            mark_start_step("load finished");
            self->m_page->load_ended(
                {.id = self->m_load_id, .success = self->m_load_committed, .finished = true});
            break;
    }
}

gboolean WebKitWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri,
                                      GError* error, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed) return FALSE;
    const bool cancelled =
        error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    // Loads that were cancelled (by another), or ended by a decision (a download, a refusal),
    // are not failures of the page.
    std::optional<LoadFailure> failure;
    if (error && failing_uri && !cancelled && error->domain != WEBKIT_POLICY_ERROR &&
        error->domain != WEBKIT_PLUGIN_ERROR && error->domain != WEBKIT_DOWNLOAD_ERROR) {
        // A name that does not resolve is, far more often than a mistyped workspace, a network
        // that is not there yet (a captive portal, Wi-Fi still joining).
        GNetworkMonitor* network = g_network_monitor_get_default();
        const bool no_network =
            !g_network_monitor_get_network_available(network) ||
            g_network_monitor_get_connectivity(network) == G_NETWORK_CONNECTIVITY_LOCAL ||
            error->domain == G_RESOLVER_ERROR;
        failure = no_network ? LoadFailure::no_network : LoadFailure::no_answer;
    }
    const bool replaced = self->m_page->load_ended({.id = self->m_load_id,
                                                    .cancelled = cancelled,
                                                    .failure = failure,
                                                    .failing_url = failing_uri ? failing_uri : "",
                                                    .finished = false});
    return replaced ? TRUE : FALSE;
}

// A certificate the system does not accept: never let through, whatever the page or the user.
gboolean WebKitWindow::on_tls_errors(WebKitWebView*, char* failing_uri, GTlsCertificate*,
                                     GTlsCertificateFlags, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed || !failing_uri) return FALSE;
    const bool replaced = self->m_page->load_ended({.id = self->m_load_id,
                                                    .failure = LoadFailure::bad_certificate,
                                                    .failing_url = failing_uri,
                                                    .finished = false});
    return replaced ? TRUE : FALSE;
}

// A load that ends without committing (a download, a refusal, "204 No Content") reports no
// failure everywhere; the engine's loading state does.
void WebKitWindow::on_loading(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed || webkit_web_view_is_loading(view)) return;
    self->m_page->stopped_loading(self->m_load_id);
}

// The network came back (or changed): a page that could not be loaded is tried again.
void WebKitWindow::on_network_changed(GNetworkMonitor* network, GParamSpec*, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed || !g_network_monitor_get_network_available(network) ||
        g_network_monitor_get_connectivity(network) == G_NETWORK_CONNECTIVITY_LOCAL)
        return;
    self->m_page->network_changed();
}

void WebKitWindow::on_web_process_terminated(WebKitWebView*,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed) return;
    self->m_page->page_process_ended(reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API,
                                     reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT);
}

void WebKitWindow::on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed) return;
    const char* title = webkit_web_view_get_title(view);
    self->m_page->title_changed(title ? title : "");
}

// --- Navigations
// ----------------------------------------------------------------------------------

NavigationVerdict WebKitWindow::decide_navigation(WebKitNavigationAction* action, bool new_window) {
    // The view does not say which frame navigates: the rules judge it as any frame.
    return m_page->navigation_starting({
        .url = request_uri(action),
        .target = new_window ? NavigationTarget::new_window : NavigationTarget::any_frame,
        .kind = navigation_kind(action),
        .redirect = webkit_navigation_action_is_redirect(action) != FALSE,
        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
        .plain =
            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER,
    });
}

gboolean WebKitWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;  // responses: the engine shows what it can and downloads the rest
    auto self = lock(data);
    // A navigation that cannot be decided does not happen.
    const NavigationVerdict verdict =
        !self || self->m_destroyed
            ? NavigationVerdict::refuse
            : guarded("a navigation decision", NavigationVerdict::refuse, [&] {
                  return self->decide_navigation(
                      webkit_navigation_policy_decision_get_navigation_action(
                          WEBKIT_NAVIGATION_POLICY_DECISION(decision)),
                      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
              });
    if (verdict == NavigationVerdict::allow) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// window.open() asks here rather than through a policy decision.
GtkWidget* WebKitWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed || !action) return nullptr;
    self->m_page->new_window_requested(request_uri(action), navigation_kind(action),
                                       webkit_navigation_action_is_user_gesture(action) != FALSE);
    return nullptr;
}

// --- The page's calls and requests
// ----------------------------------------------------------------

gboolean WebKitWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed) return FALSE;
    if (g_strcmp0(webkit_user_message_get_name(message), bridge_protocol::click_message) == 0) {
        GVariant* params = webkit_user_message_get_parameters(message);
        const char* document = nullptr;
        if (params &&
            g_variant_is_of_type(params, G_VARIANT_TYPE(bridge_protocol::click_signature)))
            g_variant_get(params, "(&s)", &document);
        // A click the window cannot place counts as one in a frame no download may follow.
        self->m_page->clicked(document ? document : "");
        return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), bridge_protocol::invoke_message))
        return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    CommandResult result = std::unexpected(std::string("malformed call"));
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(bridge_protocol::invoke_signature))) {
        const char *command = nullptr, *args = nullptr, *document = nullptr;
        gboolean main_frame = FALSE, oversized = FALSE;
        g_variant_get(params, "(&s&s&sbb)", &command, &args, &document, &main_frame, &oversized);
        result = self->m_page->call({.command = command,
                                     .arguments = args,
                                     .document_url = document,
                                     .main_frame = main_frame != FALSE,
                                     .oversized = oversized != FALSE});
    }
    const std::string text =
        result ? result->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
               : result.error();
    webkit_user_message_send_reply(
        message, webkit_user_message_new(bridge_protocol::reply_message,
                                         g_variant_new(bridge_protocol::reply_signature,
                                                       result.has_value(), text.c_str())));
    return TRUE;
}

// Every request of a page is answered here, none falls to the engine's defaults. The engine
// does not say which frame asks: it is judged as the window's page, and frames of other origins
// can ask only where that page delegates the feature to them.
gboolean WebKitWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                             gpointer data) {
    auto self = lock(data);
    if (self && !self->m_destroyed && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
        !webkit_user_media_permission_is_for_display_device(
            WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        auto pending = std::make_shared<PendingMedia>(media);
        self->m_page->media_request(
            webkit_user_media_permission_is_for_video_device(media) != FALSE,
            webkit_user_media_permission_is_for_audio_device(media) != FALSE,
            [pending](bool allow) { pending->answer(allow); });
        return TRUE;
    }
    auto kind = permission_kind(request);
    const bool allowed =
        self && !self->m_destroyed && kind && self->m_page->permission_request(*kind);
    if (allowed) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

gboolean WebKitWindow::on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                            gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed || !self->m_page->may_notify()) return TRUE;
    if (auto* notifier = self->m_services.notifier) {
        const char* title = webkit_notification_get_title(notification);
        const char* body = webkit_notification_get_body(notification);
        const std::uint64_t tag = next_notice_tag();
        // The page's notification.close() (or its page going) takes the notice back.
        struct Closed {
            std::weak_ptr<WebKitWindow> window;
            std::uint64_t tag;
        };
        g_signal_connect_data(
            notification, "closed", G_CALLBACK(+[](WebKitNotification*, gpointer closed_data) {
                guarded("a page's notice closed", [&] {
                    const auto* closed = static_cast<Closed*>(closed_data);
                    auto live = closed->window.lock();
                    if (live && !live->m_destroyed && live->m_services.notifier)
                        live->m_services.notifier->withdraw(closed->tag);
                });
            }),
            new Closed{self, tag},
            [](gpointer closed_data, GClosure*) { delete static_cast<Closed*>(closed_data); },
            GConnectFlags{});
        (void)notifier->show(
            {title ? title : "", body ? body : "",
             clicked_notice(self, GObjectPtr<WebKitNotification>::share(notification)), tag});
    }
    return TRUE;
}

// A click on a page's notice brings its window back to the user and tells the page, whose
// onclick may open what the notice was about. The click may come on any thread.
std::function<void(const std::string&)> WebKitWindow::clicked_notice(
    const std::shared_ptr<WebKitWindow>& window, GObjectPtr<WebKitNotification> notification) {
    return [weak = std::weak_ptr<WebKitWindow>(window),
            notification](const std::string& activation_token) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                guarded("a click on a page's notice", [&] {
                    auto& [weak_window, clicked, token] = *static_cast<NoticeClick*>(data);
                    auto live = weak_window.lock();
                    if (!live || live->m_destroyed) return;
                    bring_to_front(*live, token);
                    webkit_notification_clicked(clicked.get());
                });
                return G_SOURCE_REMOVE;
            },
            new NoticeClick{weak, notification, activation_token},
            [](gpointer data) { delete static_cast<NoticeClick*>(data); });
    };
}

gboolean WebKitWindow::on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                                       WebKitHitTestResult* hit, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed) return TRUE;  // no menu
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view);
    auto reachable = [&](WebKitBackForwardListItem* item) {
        return item && history_entry_reachable(WebEngine::local_origin,
                                               webkit_back_forward_list_item_get_uri(item));
    };
    const char* link = hit && webkit_hit_test_result_context_is_link(hit)
                           ? webkit_hit_test_result_get_link_uri(hit)
                           : nullptr;
    // "Download linked file" is the person's own act: the right click in the frame stands for
    // the click the link would have had, and a download of that link may follow it.
    if (link) self->m_page->link_menu_opened(link);
    trim_context_menu(
        menu, {.back_reachable = reachable(webkit_back_forward_list_get_back_item(history)),
               .forward_reachable = reachable(webkit_back_forward_list_get_forward_item(history)),
               .link = link ? link : "",
               .copy_link = G_ACTION(self->m_copy_link.get()),
               .open_in_browser = G_ACTION(self->m_open_in_browser.get())});
    return FALSE;
}

}  // namespace pindrel::platform::gtk
