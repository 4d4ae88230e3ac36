#include "platform/gtk/webkit_window.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <charconv>
#include <utility>

#include "platform/attribution.hpp"
#include "platform/gtk/bridge_protocol.hpp"
#include "platform/gtk/context_menu.hpp"
#include "platform/guarded.hpp"
#include "platform/log.hpp"
#include "platform/navigation.hpp"
#include "platform/page_scripts.hpp"
#include "platform/start_timeline.hpp"
#include "platform/url/url.hpp"

namespace pindrel::platform::gtk {
namespace {

// Signal handlers hold a weak reference: a late signal after the C++ side is gone does nothing.
using WeakWindow = std::weak_ptr<WebKitWindow>;

void free_weak(gpointer data, GClosure*) {
    delete static_cast<WeakWindow*>(data);
}

// The X11 time of the user's request that brings `window` up: the time a startup id carries
// ("…_TIME1234"), or else the server's time now, since every such request is the user's (a
// start, a click on the tray or on a notice) and a window manager that prevents focus stealing
// refuses a window whose request looks older than the user's last input. None elsewhere.
guint32 focus_time(GtkWindow* window, std::string_view activation_token) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return GDK_CURRENT_TIME;
    constexpr std::string_view time_mark = "_TIME";
    if (const auto at = activation_token.rfind(time_mark); at != std::string_view::npos) {
        const char* first = activation_token.data() + at + time_mark.size();
        const char* last = activation_token.data() + activation_token.size();
        guint32 time = 0;
        if (auto [end, error] = std::from_chars(first, last, time);
            error == std::errc{} && end == last && time != 0)
            return time;
    }
    return gdk_x11_get_server_time(gdk_window);
#else
    (void)window;
    (void)activation_token;
    return GDK_CURRENT_TIME;
#endif
}

// A Wayland compositor places windows itself: a client neither learns where its window is nor
// moves it there.
bool desktop_tells_positions(GtkWindow* window) {
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return false;
#endif
    return true;
}

// Every signal handler runs through guarded(): an exception stops at the C boundary, is
// logged, and the signal gets the answer "not handled" (a page's call is then answered with the
// engine's error).
template <auto Handler>
struct Trampoline;
template <class R, class... Args, R (*Handler)(Args...)>
struct Trampoline<Handler> {
    static R call(Args... args) noexcept {
        if constexpr (std::is_void_v<R>) {
            guarded("a window signal handler", [&] { Handler(args...); });
        } else {
            return guarded("a window signal handler", R{}, [&] { return Handler(args...); });
        }
    }
};

template <auto Handler>
void connect(gpointer instance, const char* signal, const std::shared_ptr<WebKitWindow>& self) {
    g_signal_connect_data(instance, signal, G_CALLBACK(Trampoline<Handler>::call),
                          new WeakWindow(self), free_weak, GConnectFlags{});
}

std::shared_ptr<WebKitWindow> lock(gpointer data) {
    return static_cast<WeakWindow*>(data)->lock();
}

constexpr char window_key[] = "pindrel-window";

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

Key key_of(guint keyval) {
    switch (gdk_keyval_to_lower(keyval)) {
        case GDK_KEY_plus:
        case GDK_KEY_KP_Add:
            return Key::plus;
        case GDK_KEY_equal:
            return Key::equal;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
        case GDK_KEY_underscore:  // Ctrl+Shift+Minus
            return Key::minus;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
        case GDK_KEY_KP_Insert:
            return Key::zero;
        case GDK_KEY_r:
            return Key::r;
        case GDK_KEY_F5:
            return Key::f5;
        case GDK_KEY_w:
            return Key::w;
        case GDK_KEY_q:
            return Key::q;
        case GDK_KEY_p:
            return Key::p;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return Key::left;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return Key::right;
        default:
            return Key::other;
    }
}

// The keyboard's layout decides which letter a key is; a layout without Latin letters (Cyrillic,
// Greek) still has Ctrl+R where the Latin layout has it, as the key's first group says.
Key key_of(const GdkEventKey* event) {
    Key key = key_of(event->keyval);
    if (key != Key::other) return key;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    guint latin = 0;
    if (keymap && gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode,
                                                      static_cast<GdkModifierType>(0), 0, &latin,
                                                      nullptr, nullptr, nullptr))
        key = key_of(latin);
    // Only letters come from the first group: digits and signs are where the layout puts them.
    return key == Key::r || key == Key::w || key == Key::q || key == Key::p ? key : Key::other;
}

}  // namespace

Result<std::shared_ptr<WebKitWindow>> WebKitWindow::create(const WebEngine& engine,
                                                           const WindowSpec& spec,
                                                           WindowEventSink events,
                                                           const WindowServices& services) {
    std::shared_ptr<WebKitWindow> self(new WebKitWindow(spec.label, std::move(events), services));
    self->m_scope = spec.pages;
    self->m_window = GObjectPtr<GtkWindow>::share(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* window = self->m_window.get();
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.inner_size.width, spec.inner_size.height);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_focus_on_map(window, spec.focus);
    if (spec.centered && desktop_tells_positions(window))
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    self->m_normal = self->m_reported = {.size = spec.inner_size, .position = std::nullopt};

    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    self->m_view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context(), "user-content-manager",
        content.get(), "is-controlled-by-automation", gboolean{services.automation}, nullptr));
    g_object_set_data_full(G_OBJECT(self->m_view), window_key, new WeakWindow(self),
                           [](gpointer data) { delete static_cast<WeakWindow*>(data); });
    WebKitSettings* settings = webkit_web_view_get_settings(self->m_view);
    if (engine.paints_on_cpu())
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (spec.pages == PageScope::web) {
        // The workspace makes calls: camera and microphone, asked for and answered per origin.
        webkit_settings_set_enable_media_stream(settings, TRUE);
        webkit_settings_set_enable_webrtc(settings, TRUE);
#ifdef PINDREL_AUTOMATION
        // Test machines have no camera: the engine's stand-ins let a page's request reach the
        // question at all. Builds driven by WebDriver only.
        webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif
    }
    // The minimum applies to the page area, whatever decorations the window manager adds.
    gtk_widget_set_size_request(GTK_WIDGET(self->m_view), spec.min_inner_size.width,
                                spec.min_inner_size.height);
    // Above the page, drawn by the window and not by the page: whose site the page is, while it
    // is not the window's own.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (spec.pages == PageScope::web) self->make_site_strip(GTK_BOX(column));
    gtk_box_pack_end(GTK_BOX(column), GTK_WIDGET(self->m_view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);
    gtk_widget_show(column);
    self->connect_signals();
    self->update_badge_api();

    self->load(WebEngine::resolve(spec.url));
    mark_start_step("load requested");
    gtk_widget_show(GTK_WIDGET(self->m_view));
    if (spec.visible) {
        // Mapped once the code that created it has run: a window hidden right away (a start
        // minimized to the tray) never appears, not even for a frame.
        self->m_pending_show = true;
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                guarded("showing a new window", [&] {
                    if (auto later = lock(data); later && later->m_pending_show)
                        (void)later->show();
                });
                return G_SOURCE_REMOVE;
            },
            new WeakWindow(self), [](gpointer data) { delete static_cast<WeakWindow*>(data); });
    }
    return self;
}

WebKitWindow::~WebKitWindow() {
    // Whoever waits for an open question hears that it went.
    guarded("taking a question down", [&] { end_question(QuestionAnswer::none); });
    if (m_window && !m_destroyed) gtk_widget_destroy(GTK_WIDGET(m_window.get()));
}

void WebKitWindow::connect_signals() {
    auto self = shared_from_this();
    connect<&on_delete>(m_window.get(), "delete-event", self);
    connect<&on_destroy>(m_window.get(), "destroy", self);
    connect<&on_state>(m_window.get(), "window-state-event", self);
    connect<&on_configure>(m_window.get(), "configure-event", self);
    // Before the page: the window's own keys are the window's, whatever the page wants.
    connect<&on_key_press>(m_window.get(), "key-press-event", self);
    connect<&on_scroll>(m_view, "scroll-event", self);
    connect<&on_context_menu>(m_view, "context-menu", self);
    m_copy_link =
        GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("copy-link", G_VARIANT_TYPE_STRING));
    g_signal_connect(m_copy_link.get(), "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant* link, gpointer) noexcept {
                         if (link)
                             gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                                    g_variant_get_string(link, nullptr), -1);
                     }),
                     nullptr);
    m_open_in_browser = GObjectPtr<GSimpleAction>::adopt(
        g_simple_action_new("open-in-browser", G_VARIANT_TYPE_STRING));
    g_signal_connect_data(m_open_in_browser.get(), "activate",
                          G_CALLBACK(+[](GSimpleAction*, GVariant* link, gpointer data) noexcept {
                              guarded("opening a link in the browser", [&] {
                                  auto window = lock(data);
                                  if (!window || window->m_destroyed || !link) return;
                                  const std::string address = g_variant_get_string(link, nullptr);
                                  if (opens_in_browser(address)) window->open_externally(address);
                              });
                          }),
                          new WeakWindow(self), free_weak, GConnectFlags{});
    connect<&on_user_message>(m_view, "user-message-received", self);
    connect<&on_permission_request>(m_view, "permission-request", self);
    connect<&on_show_notification>(m_view, "show-notification", self);
    // No handler for "close": a page's window.close() neither hides the window nor ends the
    // application; only the user closes it.
    if (m_site_strip) connect<&on_site_strip_response>(m_site_strip, "response", self);
    connect<&on_load_changed>(m_view, "load-changed", self);
    connect<&on_title_changed>(m_view, "notify::title", self);
    connect<&on_load_failed>(m_view, "load-failed", self);
    connect<&on_loading>(m_view, "notify::is-loading", self);
    connect<&on_decide_policy>(m_view, "decide-policy", self);
    connect<&on_create>(m_view, "create", self);
    connect<&on_web_process_terminated>(m_view, "web-process-terminated", self);
    if (m_scope == PageScope::web) {
        connect<&on_tls_errors>(m_view, "load-failed-with-tls-errors", self);
        GNetworkMonitor* network = g_network_monitor_get_default();
        // A route appearing changes "network-available"; NetworkManager's verdict that the
        // internet is reachable again changes only "connectivity".
        m_network_changes.assign(
            network, g_signal_connect_data(network, "notify::network-available",
                                           G_CALLBACK(Trampoline<&on_network_changed>::call),
                                           new WeakWindow(self), free_weak, GConnectFlags{}));
        m_connectivity_changes.assign(
            network, g_signal_connect_data(network, "notify::connectivity",
                                           G_CALLBACK(Trampoline<&on_network_changed>::call),
                                           new WeakWindow(self), free_weak, GConnectFlags{}));
    }
}

void WebKitWindow::make_site_strip(GtkBox* column) {
    GtkWidget* bar = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
    GtkWidget* origin = gtk_label_new("");
    // The whole origin, however long: its end is what tells a look-alike apart.
    gtk_label_set_line_wrap(GTK_LABEL(origin), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(origin), PANGO_WRAP_CHAR);
    gtk_label_set_selectable(GTK_LABEL(origin), TRUE);
    gtk_label_set_xalign(GTK_LABEL(origin), 0);
    gtk_widget_set_can_focus(origin, FALSE);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), origin);
    gtk_widget_show(origin);
    gtk_info_bar_add_button(GTK_INFO_BAR(bar), "Open in browser", GTK_RESPONSE_ACCEPT);
    gtk_box_pack_start(column, bar, FALSE, FALSE, 0);
    m_site_strip = bar;
    m_site_origin = GTK_LABEL(origin);
}

void WebKitWindow::show_site_of(const std::string& page) {
    if (!m_site_strip || m_destroyed) return;
    const auto origin = m_services.hooks.foreign_origin
                            ? m_services.hooks.foreign_origin(m_label, page)
                            : std::nullopt;
    if (!origin) {
        gtk_widget_hide(m_site_strip);
        return;
    }
    gtk_label_set_text(m_site_origin, origin->c_str());
    gtk_widget_show(m_site_strip);
}

// "Open in browser": the page the window shows, handed over by the user, not by the page.
void WebKitWindow::on_site_strip_response(GtkInfoBar*, gint response, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed || response != GTK_RESPONSE_ACCEPT) return;
    if (self->m_services.open_external && is_web_address(self->m_committed_url))
        (void)self->m_services.open_external(self->m_committed_url);
}

std::shared_ptr<WebKitWindow> WebKitWindow::from_view(WebKitWebView* view) {
    auto* weak =
        view ? static_cast<WeakWindow*>(g_object_get_data(G_OBJECT(view), window_key)) : nullptr;
    auto window = weak ? weak->lock() : nullptr;
    return window && !window->m_destroyed ? window : nullptr;
}

std::string_view WebKitWindow::app_load() const {
    return m_app.under_way() ? std::string_view(m_app.address()) : std::string_view();
}

bool WebKitWindow::leaving() const {
    return m_app.under_way() || m_provisional;
}

void WebKitWindow::load(std::string address) {
    m_app.requested(address);
    m_app_load_steps.start();
    webkit_web_view_load_uri(m_view, address.c_str());
    // Until it commits, a look now and then: nothing loading means it was cancelled. Asking the
    // engine's own notifications instead would take the end of the load this one replaces, or
    // of a retry, for a cancellation.
    if (m_app_load_watch) return;
    m_app_load_watch = SourceId(g_timeout_add_full(
        G_PRIORITY_DEFAULT, 250,
        +[](gpointer data) -> gboolean {
            return guarded("watching a page load", gboolean{G_SOURCE_REMOVE}, [&]() -> gboolean {
                auto self = lock(data);
                if (!self || !self->m_app.under_way() || self->m_destroyed) {
                    if (self) self->m_app_load_watch.forget();
                    return G_SOURCE_REMOVE;
                }
                if (!webkit_web_view_is_loading(self->m_view)) self->retry_app_load();
                return G_SOURCE_CONTINUE;
            });
        },
        new WeakWindow(weak_from_this()),
        [](gpointer data) { delete static_cast<WeakWindow*>(data); }));
}

void WebKitWindow::retry_app_load() {
    if (!m_app.under_way() || m_destroyed) return;
    switch (m_app_load_steps.cancelled()) {
        case AppLoad::Step::give_up:
            // No address: it can be a workspace page whose address carries a sign-in token.
            platform::log("the window '%s' could not load its page", m_label.c_str());
            m_app.ended();
            return;
        case AppLoad::Step::end_the_page_and_load_again:
            platform::log(
                "the page in the window '%s' keeps it from loading its next "
                "page; ending its process",
                m_label.c_str());
            webkit_web_view_terminate_web_process(m_view);
            break;
        case AppLoad::Step::load_again:
            break;
    }
    const std::string address = m_app.address();
    m_app.requested(address);
    webkit_web_view_load_uri(m_view, address.c_str());
}

bool WebKitWindow::follows_click(std::string_view url) {
    return m_download_gestures.take(url, DownloadGestures::Clock::now());
}

bool WebKitWindow::take_download_turn() {
    return m_downloads.take(RateLimit::Clock::now());
}

void WebKitWindow::open_externally(const std::string& address) {
    if (!m_services.open_external) return;
    // A page's clicks and timers may not throw one program after another at the user.
    if (!m_external_opens.take(RateLimit::Clock::now())) return;
    (void)m_services.open_external(address);
}

PageFacts WebKitWindow::shown_page() const {
    return {.window = m_label,
            .document_url = m_committed_url,
            .main_frame = true,
            .committed_url = m_committed_url,
            .leaving = leaving()};
}

PageCall WebKitWindow::page_call(GVariant* params) const {
    const char *command = nullptr, *args = nullptr, *document = nullptr;
    gboolean main_frame = FALSE, oversized = FALSE;
    g_variant_get(params, "(&s&s&sbb)", &command, &args, &document, &main_frame, &oversized);
    return {.command = command,
            .arguments = args,
            .from = {.window = m_label,
                     .document_url = document,
                     .main_frame = main_frame != FALSE,
                     .committed_url = m_committed_url,
                     .leaving = leaving()},
            .oversized = oversized != FALSE};
}

CommandResult WebKitWindow::handle_invoke(GVariant* params) const {
    return m_services.hooks.invoke(page_call(params));
}

gboolean WebKitWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto self = lock(data);
    if (!self) return FALSE;
    if (g_strcmp0(webkit_user_message_get_name(message), bridge_protocol::click_message) == 0) {
        GVariant* params = webkit_user_message_get_parameters(message);
        const char* document = nullptr;
        if (params &&
            g_variant_is_of_type(params, G_VARIANT_TYPE(bridge_protocol::click_signature)))
            g_variant_get(params, "(&s)", &document);
        // A click the window cannot place counts as one in a frame no download may follow.
        const bool admitted = guarded("a click in a page", false, [&] {
            return document && self->m_services.hooks.download_click(self->m_label, document);
        });
        self->m_download_gestures.clicked(admitted, DownloadGestures::Clock::now());
        return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), bridge_protocol::invoke_message))
        return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    CommandResult result = std::unexpected(std::string("malformed call"));
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(bridge_protocol::invoke_signature))) {
        const char* command = nullptr;
        g_variant_get_child(params, 0, "&s", &command);
        result = g_strcmp0(command, set_app_badge_call) == 0 ? self->handle_badge_call(params)
                                                             : self->handle_invoke(params);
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
        self->request_media(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
        return TRUE;
    }
    auto kind = permission_kind(request);
    const bool allowed =
        self && kind && self->m_services.hooks.permission_request(self->shown_page(), *kind);
    if (allowed) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

namespace {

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

void WebKitWindow::request_media(WebKitUserMediaPermissionRequest* request) {
    auto pending = std::make_shared<PendingMedia>(request);
    std::weak_ptr<WebKitWindow> weak = weak_from_this();
    const std::uint64_t generation = m_page_generation;
    m_services.hooks.media_request(
        shown_page(),
        MediaRequest{
            .camera = webkit_user_media_permission_is_for_video_device(request) != FALSE,
            .microphone = webkit_user_media_permission_is_for_audio_device(request) != FALSE,
            .answer = [pending](bool allow) { pending->answer(allow); },
            .still_shown =
                [weak, generation] {
                    auto self = weak.lock();
                    return self && !self->m_destroyed && self->m_page_generation == generation;
                },
        });
}

namespace {
constexpr guint question_answer_delay_ms = 800;
}  // namespace

Result<void> WebKitWindow::ask(const Question& question, QuestionAnswered answered) {
    if (auto ok = alive(); !ok) return ok;
    if (m_question) return fail("a question is open already");
    // The texts go in as they are: an origin is no markup and no format.
    GtkWidget* dialog = gtk_message_dialog_new(
        m_window.get(),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.text.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             question.detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.no.c_str(), GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.yes.c_str(), GTK_RESPONSE_ACCEPT);
    m_question = GObjectPtr<GtkWidget>::share(dialog);
    m_answered = std::move(answered);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) noexcept {
            guarded("answering a question", [&] {
                auto self = lock(data);
                if (!self) return;
                self->end_question(response == GTK_RESPONSE_ACCEPT   ? QuestionAnswer::yes
                                   : response == GTK_RESPONSE_REJECT ? QuestionAnswer::no
                                                                     : QuestionAnswer::none);
            });
        }),
        new WeakWindow(weak_from_this()), free_weak, GConnectFlags{});
    gtk_widget_show_all(dialog);
    // Neither button is the default nor has the focus: a key the user meant for the page
    // (Return, Space) decides nothing; Escape closes the question.
    gtk_window_set_focus(GTK_WINDOW(dialog), nullptr);
    // A page may ask at the moment the user clicks, where it has drawn something to click
    // twice: the answers take a click only once the question has been there a moment.
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, FALSE);
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT, FALSE);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, question_answer_delay_ms,
        +[](gpointer held) -> gboolean {
            auto* shown = GTK_DIALOG(static_cast<GObjectPtr<GtkWidget>*>(held)->get());
            gtk_dialog_set_response_sensitive(shown, GTK_RESPONSE_ACCEPT, TRUE);
            gtk_dialog_set_response_sensitive(shown, GTK_RESPONSE_REJECT, TRUE);
            return G_SOURCE_REMOVE;
        },
        new GObjectPtr<GtkWidget>(m_question),
        [](gpointer held) { delete static_cast<GObjectPtr<GtkWidget>*>(held); });
    gtk_window_present(GTK_WINDOW(dialog));
    return {};
}

void WebKitWindow::end_question(QuestionAnswer answer) {
    auto dialog = std::move(m_question);
    auto answered = std::exchange(m_answered, nullptr);
    if (dialog) gtk_widget_destroy(dialog.get());
    if (answered) answered(answer);
}

void WebKitWindow::page_changed() {
    ++m_page_generation;
    end_question(QuestionAnswer::none);
}

gboolean WebKitWindow::on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                            gpointer data) {
    auto self = lock(data);
    if (!self || !self->m_services.hooks.page_holds(self->shown_page(), "notification:default"))
        return TRUE;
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

void WebKitWindow::on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed) return;
    const char* title = webkit_web_view_get_title(view);
    self->m_page_badge.title_changed(title ? title : "");
    self->report_badge();
}

void WebKitWindow::report_badge() {
    const BadgeState badge = m_page_badge.current();
    if (badge == m_badge) return;
    m_badge = badge;
    if (m_services.hooks.badge_changed) m_services.hooks.badge_changed(m_label, badge);
}

void WebKitWindow::update_badge_api() {
    if (!m_services.hooks.badge_pages) return;
    auto pages = m_services.hooks.badge_pages(m_label);
    if (pages == m_badge_pages && (m_badge_script || pages.empty())) return;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(m_view);
    if (m_badge_script) webkit_user_content_manager_remove_script(content, m_badge_script.get());
    m_badge_script.reset();
    m_badge_pages = std::move(pages);
    if (m_badge_pages.empty()) return;
    std::vector<const char*> allow;
    for (const auto& page : m_badge_pages) allow.push_back(page.c_str());
    allow.push_back(nullptr);
    // The engine matches each new document against the list before its first script: pages
    // outside it never see the functions. The calls themselves are judged again one by one.
    m_badge_script.reset(
        webkit_user_script_new(page_scripts::badge_api, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr));
    webkit_user_content_manager_add_script(content, m_badge_script.get());
}

CommandResult WebKitWindow::handle_badge_call(GVariant* params) {
    auto badge = m_services.hooks.badge_call(page_call(params));
    if (!badge) return std::unexpected(badge.error());
    m_page_badge.set_by_page(*badge);
    report_badge();
    return nlohmann::ordered_json(nullptr);
}

void WebKitWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto self = lock(data);
    if (!self) return;
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            self->m_provisional = true;
            self->watch_for_an_answer();
            break;
        case WEBKIT_LOAD_COMMITTED: {
            mark_start_step("load committed");
            const char* uri = webkit_web_view_get_uri(view);
            self->m_committed_url = uri ? uri : "";
            self->m_provisional = false;
            self->page_changed();
            self->m_app.ended();
            self->show_site_of(self->m_committed_url);
            {
                const auto page = url::parse(self->m_committed_url);
                const char* title = webkit_web_view_get_title(view);
                self->m_page_badge.committed(
                    page ? page->origin() : "null",
                    self->m_services.hooks.page_holds(self->shown_page(), "notification:default"),
                    title ? title : "");
                self->report_badge();
            }
            // The page that could not be loaded shows: the next retry is due after its wait.
            // Any other page ends the retries.
            self->m_retry_timer.reset();
            self->m_unanswered_timer.reset();
            if (unreachable_web_page(WebEngine::local_origin, self->m_committed_url)) {
                self->arm_retry();
            } else {
                self->m_retries.reset();
            }
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            mark_start_step("load finished");
            self->m_provisional = false;
            self->m_app.load_finished();
            self->m_unanswered_timer.reset();
            // A retry that ended with no page and no failure (a redirect the rules refuse, No
            // Content) leaves the unreachable page without a next retry: it is due after its
            // wait. A failure, reported before this, armed it already.
            if (!self->m_retry_timer &&
                unreachable_web_page(WebEngine::local_origin, self->m_committed_url))
                self->arm_retry();
            break;
        default:
            break;
    }
}

gboolean WebKitWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri,
                                      GError* error, gpointer data) {
    auto self = lock(data);
    if (!self) return FALSE;
    self->m_provisional = false;
    self->m_unanswered_timer.reset();
    // Loads that were cancelled (by another), or ended by a decision (a download, a refusal),
    // are not failures of the page; nor is anything in a window that shows only local pages.
    if (self->m_scope != PageScope::web || !error || !failing_uri ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
        error->domain == WEBKIT_DOWNLOAD_ERROR)
        return FALSE;
    const std::string failing = failing_uri;
    if (!is_web_address(failing)) return FALSE;
    // A name that does not resolve is, far more often than a mistyped workspace, a network
    // that is not there yet (a captive portal, Wi-Fi still joining).
    GNetworkMonitor* network = g_network_monitor_get_default();
    const bool no_network =
        !g_network_monitor_get_network_available(network) ||
        g_network_monitor_get_connectivity(network) == G_NETWORK_CONNECTIVITY_LOCAL ||
        error->domain == G_RESOLVER_ERROR;
    self->show_unreachable(failing, no_network ? LoadFailure::no_network : LoadFailure::no_answer);
    return TRUE;
}

// A certificate the system does not accept: never let through, whatever the page or the user.
gboolean WebKitWindow::on_tls_errors(WebKitWebView*, char* failing_uri, GTlsCertificate*,
                                     GTlsCertificateFlags, gpointer data) {
    auto self = lock(data);
    if (!self || !failing_uri) return FALSE;
    self->m_provisional = false;
    self->show_unreachable(failing_uri, LoadFailure::bad_certificate);
    return TRUE;
}

void WebKitWindow::show_unreachable(const std::string& failing, LoadFailure failure) {
    // Where the user meant to go: the application's own load, before any redirect, or the page
    // that failed.
    const std::string target =
        unreachable_stand_in_for(WebEngine::local_origin, app_load(), failing);
    m_app.ended();
    const std::string address = unreachable_page_address(WebEngine::local_origin, target, failure);
    if (address != m_committed_url) {
        load(address);  // its commit arms the next retry
        return;
    }
    // It shows already, for the same reason: it stays as it is until the next retry, and a
    // retry still waiting for its answer goes.
    if (m_provisional) webkit_web_view_stop_loading(m_view);
    arm_retry();
}

void WebKitWindow::watch_for_an_answer() {
    m_unanswered_timer.reset();
    // Over a workspace page the user keeps the page while the next one takes its time, as in
    // any browser; over a local page there is nothing else to look at.
    if (m_scope != PageScope::web ||
        !(m_committed_url.empty() || m_committed_url.starts_with(WebEngine::local_origin)))
        return;
    // The address is the last one the rules let the view go to (a redirect's, if there was
    // one): until the first answer the view still names the page it leaves.
    m_unanswered_timer = SourceId(g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(unanswered_load_limit.count()),
        +[](gpointer data) -> gboolean {
            guarded("a load that had no answer", [&] {
                auto self = lock(data);
                if (!self) return;
                self->m_unanswered_timer.forget();
                if (self->m_destroyed || !self->m_provisional) return;
                const std::string address = self->m_allowed_address;
                // The local page's load cancels the one that had no answer. (Stopping it first
                // would stop that one too: the engine stops whatever loads when it gets there.)
                if (is_web_address(address))
                    self->show_unreachable(address, LoadFailure::no_answer);
            });
            return G_SOURCE_REMOVE;
        },
        new WeakWindow(weak_from_this()),
        [](gpointer data) { delete static_cast<WeakWindow*>(data); }));
}

void WebKitWindow::arm_retry() {
    const auto wait = m_retries.next();
    m_retry_timer = SourceId(g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
        +[](gpointer data) -> gboolean {
            guarded("retrying a page", [&] {
                if (auto self = lock(data)) {
                    self->m_retry_timer.forget();
                    self->retry_unreachable();
                }
            });
            return G_SOURCE_REMOVE;
        },
        new WeakWindow(weak_from_this()),
        [](gpointer data) { delete static_cast<WeakWindow*>(data); }));
}

void WebKitWindow::retry_unreachable() {
    if (m_destroyed) return;
    auto target =
        unreachable_retry(WebEngine::local_origin, m_committed_url, app_load(), m_provisional);
    if (!target) return;
    m_retry_timer.reset();
    load(*target);
}

// The network came back (or changed): a page that could not be loaded is tried again at once,
// and then on the schedule from its start.
void WebKitWindow::on_network_changed(GNetworkMonitor* network, GParamSpec*, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed || !g_network_monitor_get_network_available(network) ||
        g_network_monitor_get_connectivity(network) == G_NETWORK_CONNECTIVITY_LOCAL)
        return;
    if (!unreachable_web_page(WebEngine::local_origin, self->m_committed_url)) return;
    self->m_retries.reset();
    self->retry_unreachable();
}

// A load that ends without committing (a download, a refusal, "204 No Content") reports no
// failure everywhere; the engine's loading state does.
void WebKitWindow::on_loading(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto self = lock(data);
    if (!self || webkit_web_view_is_loading(view)) return;
    self->m_provisional = false;
}

void WebKitWindow::decide_navigation(WebKitPolicyDecision* decision, WebKitNavigationAction* action,
                                     bool new_window) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string address = uri ? uri : "";
    // New windows never load here: the rules send them elsewhere, whatever else is under way.
    const AppNavigation::Role role =
        new_window ? AppNavigation::Role::page
                   : m_app.starting({
                         .url = address,
                         .redirect = webkit_navigation_action_is_redirect(action) != FALSE,
                         .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
                         .plain = webkit_navigation_action_get_navigation_type(action) ==
                                  WEBKIT_NAVIGATION_TYPE_OTHER,
                     });
    if (!new_window)
        m_download_gestures.navigating(
            address, webkit_navigation_action_is_user_gesture(action) != FALSE,
            webkit_navigation_action_is_redirect(action) != FALSE, DownloadGestures::Clock::now());
    if (role == AppNavigation::Role::held_off) {
        webkit_policy_decision_ignore(decision);
        return;
    }
    const bool by_app = role == AppNavigation::Role::app;
    const NavigationVerdict verdict = m_services.hooks.navigation({
        .scope = m_scope,
        .target = new_window ? NavigationTarget::new_window : NavigationTarget::any_frame,
        .kind = navigation_kind(action),
        .url = address,
        .current_url = m_committed_url,
        .by_app = by_app,
        .redirect = webkit_navigation_action_is_redirect(action) != FALSE,
        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
        .window = m_label,
    });
    switch (verdict) {
        case NavigationVerdict::allow:
            if (!new_window) m_allowed_address = address;
            webkit_policy_decision_use(decision);
            return;
        case NavigationVerdict::open_externally:
            webkit_policy_decision_ignore(decision);
            open_externally(address);
            return;
        case NavigationVerdict::refuse:
            webkit_policy_decision_ignore(decision);
            return;
    }
}

gboolean WebKitWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;  // responses: the engine shows what it can and downloads the rest
    auto self = lock(data);
    if (!self) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    guarded("the pages with the Badging API", [&] { self->update_badge_api(); });
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    // A navigation that cannot be decided does not happen.
    const bool decided = guarded("a navigation decision", false, [&] {
        self->decide_navigation(decision,
                                webkit_navigation_policy_decision_get_navigation_action(navigation),
                                type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
        return true;
    });
    if (!decided) webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open() asks here rather than through a policy decision. No page opens a second window
// of the application: the address goes where the navigation rules send new windows.
GtkWidget* WebKitWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto self = lock(data);
    if (!self || !action) return nullptr;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string address = uri ? uri : "";
    const NavigationVerdict verdict = self->m_services.hooks.navigation({
        .scope = self->m_scope,
        .target = NavigationTarget::new_window,
        .kind = navigation_kind(action),
        .url = address,
        .current_url = self->m_committed_url,
        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
        .window = self->m_label,
    });
    if (verdict == NavigationVerdict::open_externally) self->open_externally(address);
    return nullptr;
}

void WebKitWindow::on_web_process_terminated(WebKitWebView*,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed) return;
    self->page_changed();
    self->m_page_badge.page_gone();
    self->report_badge();
    // Ended by the window itself, for a page that kept the application's load from happening:
    // that load is on its way again already.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    self->recover_page(reason);
}

void WebKitWindow::recover_page(WebKitWebProcessTerminationReason reason) {
    // The page the window showed, or the one the application was loading when it happened.
    const std::string address =
        load_after_crash(m_crashes, WebEngine::local_origin, app_load(), m_committed_url, m_label,
                         reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT);
    if (!address.empty()) load(address);
}

gboolean WebKitWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto self = lock(data);
    if (!self) return FALSE;
    WindowEvent event{WindowEventKind::close_requested};
    self->m_events(*self, event);
    return event.vetoed ? TRUE : FALSE;
}

void WebKitWindow::on_destroy(GtkWidget*, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed) return;
    self->m_destroyed = true;
    self->m_view = nullptr;
    self->page_changed();
    self->m_site_strip = nullptr;
    self->m_site_origin = nullptr;
    WindowEvent event{WindowEventKind::destroyed};
    self->m_events(*self, event);
}

gboolean WebKitWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto self = lock(data);
    if (!self) return FALSE;
    self->m_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    self->m_maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->geometry_may_have_changed();
    return FALSE;
}

gboolean WebKitWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto self = lock(data);
    if (self) self->geometry_may_have_changed();
    return FALSE;
}

void WebKitWindow::geometry_may_have_changed() {
    if (m_destroyed || !gtk_widget_get_visible(GTK_WIDGET(m_window.get()))) return;
    // While maximized (or tiled, or full screen) the window keeps the size and place it goes
    // back to; only those are kept. GDK's own state counts too: it changes before the state
    // event comes, and the configure of the maximized size may come first (Wayland's does).
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    const bool special =
        m_maximized ||
        (gdk_window &&
         (gdk_window_get_state(gdk_window) &
          (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)));
    if (!special) {
        int width = 0, height = 0;
        gtk_window_get_size(m_window.get(), &width, &height);
        m_normal.size = {width, height};
        m_normal.position = std::nullopt;
        if (desktop_tells_positions(m_window.get())) {
            int x = 0, y = 0;
            gtk_window_get_position(m_window.get(), &x, &y);
            m_normal.position = Point{x, y};
        }
    }
    m_normal.maximized = m_maximized;
    // Where the desktop first puts the window is where it was asked to go, not a change.
    if (!std::exchange(m_geometry_known, true)) m_reported = m_normal;
    if (m_normal == m_reported) return;
    m_reported = m_normal;
    WindowEvent event{WindowEventKind::geometry_changed};
    m_events(*this, event);
}

Result<void> WebKitWindow::alive() const {
    if (m_destroyed) return fail("the window '" + m_label + "' was destroyed");
    return {};
}

Result<void> WebKitWindow::show() {
    if (auto ok = alive(); !ok) return ok;
    m_pending_show = false;
    gtk_widget_show(GTK_WIDGET(m_window.get()));
    mark_start_step("window shown");
    return {};
}

Result<void> WebKitWindow::hide() {
    if (auto ok = alive(); !ok) return ok;
    m_pending_show = false;
    gtk_widget_hide(GTK_WIDGET(m_window.get()));
    return {};
}

Result<void> WebKitWindow::unminimize() {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_deiconify(m_window.get());
    return {};
}

Result<void> WebKitWindow::minimize() {
    if (auto ok = alive(); !ok) return ok;
    // Before the window is mapped this makes it map minimized.
    gtk_window_iconify(m_window.get());
    if (!m_pending_show) gtk_widget_show(GTK_WIDGET(m_window.get()));
    return {};
}

Result<void> WebKitWindow::focus(std::string_view activation_token) {
    if (auto ok = alive(); !ok) return ok;
    GtkWindow* window = m_window.get();
    if (!usable_activation_token(activation_token)) activation_token = {};
    // Wayland: the token lets the compositor activate the window. X11: a startup id also ends
    // the launch's busy cursor.
    if (!activation_token.empty())
        gtk_window_set_startup_id(window, std::string(activation_token).c_str());
    gtk_window_present_with_time(window, focus_time(window, activation_token));
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    return {};
}

Result<void> WebKitWindow::close() {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_close(m_window.get());
    return {};
}

Result<void> WebKitWindow::navigate(std::string_view url) {
    if (auto ok = alive(); !ok) return ok;
    load(WebEngine::resolve(url));
    return {};
}

Result<bool> WebKitWindow::is_visible() const {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return m_pending_show || gtk_widget_get_visible(GTK_WIDGET(m_window.get())) != FALSE;
}

Result<bool> WebKitWindow::is_minimized() const {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return m_minimized;
}

gboolean WebKitWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed) return FALSE;
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const WindowCommand command = command_for({.key = key_of(event),
                                               .ctrl = (modifiers & GDK_CONTROL_MASK) != 0,
                                               .shift = (modifiers & GDK_SHIFT_MASK) != 0,
                                               .alt = (modifiers & GDK_MOD1_MASK) != 0});
    if (command == WindowCommand::none) return FALSE;
    self->run_command(command);
    return TRUE;
}

gboolean WebKitWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto self = lock(data);
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (!self || self->m_destroyed || modifiers != GDK_CONTROL_MASK) return FALSE;
    double steps = 0;
    switch (event->direction) {
        case GDK_SCROLL_UP:
            steps = -1;
            break;
        case GDK_SCROLL_DOWN:
            steps = 1;
            break;
        case GDK_SCROLL_SMOOTH:
            self->m_zoom_scroll += event->delta_y;
            steps = self->m_zoom_scroll <= -1 ? -1 : self->m_zoom_scroll >= 1 ? 1 : 0;
            if (steps != 0) self->m_zoom_scroll = 0;
            break;
        default:
            return TRUE;
    }
    if (steps < 0) self->run_command(WindowCommand::zoom_in);
    if (steps > 0) self->run_command(WindowCommand::zoom_out);
    return TRUE;
}

void WebKitWindow::run_command(WindowCommand command) {
    switch (command) {
        case WindowCommand::none:
            return;
        case WindowCommand::zoom_in:
            return zoom_to(zoom_in(webkit_web_view_get_zoom_level(m_view)));
        case WindowCommand::zoom_out:
            return zoom_to(zoom_out(webkit_web_view_get_zoom_level(m_view)));
        case WindowCommand::zoom_reset:
            return zoom_to(1.0);
        case WindowCommand::reload:
        case WindowCommand::reload_bypassing_cache:
            // On the page that stands in for one that could not be loaded: try that one again.
            if (unreachable_web_page(WebEngine::local_origin, m_committed_url)) {
                retry_unreachable();
            } else if (command == WindowCommand::reload) {
                webkit_web_view_reload(m_view);
            } else {
                webkit_web_view_reload_bypass_cache(m_view);
            }
            return;
        case WindowCommand::close:
            (void)close();
            return;
        case WindowCommand::quit: {
            WindowEvent event{WindowEventKind::quit_requested};
            m_events(*this, event);
            return;
        }
        case WindowCommand::print: {
            auto print =
                GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(m_view));
            webkit_print_operation_run_dialog(print.get(), m_window.get());
            return;
        }
        case WindowCommand::back:
            return go_through_history(-1);
        case WindowCommand::forward:
            return go_through_history(1);
    }
}

void WebKitWindow::zoom_to(double level) {
    if (level == webkit_web_view_get_zoom_level(m_view)) return;
    webkit_web_view_set_zoom_level(m_view, level);
    WindowEvent event{WindowEventKind::zoom_changed};
    m_events(*this, event);
}

void WebKitWindow::go_through_history(int offset) {
    // The nearest web page that way: the local pages in between (the page that stood in for the
    // workspace while it could not be reached) are passed over.
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(m_view);
    for (int step = offset;; step += offset) {
        WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(history, step);
        if (!item) return;
        if (history_entry_reachable(WebEngine::local_origin,
                                    webkit_back_forward_list_item_get_uri(item))) {
            webkit_web_view_go_to_back_forward_list_item(m_view, item);
            return;
        }
    }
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
    if (link)
        guarded("a link's context menu", [&] {
            self->m_download_gestures.navigating(link, true, false, DownloadGestures::Clock::now());
        });
    trim_context_menu(
        menu, {.back_reachable = reachable(webkit_back_forward_list_get_back_item(history)),
               .forward_reachable = reachable(webkit_back_forward_list_get_forward_item(history)),
               .link = link ? link : "",
               .copy_link = G_ACTION(self->m_copy_link.get()),
               .open_in_browser = G_ACTION(self->m_open_in_browser.get())});
    return FALSE;
}

Result<WindowGeometry> WebKitWindow::geometry() const {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return m_normal;
}

Result<void> WebKitWindow::set_geometry(const WindowGeometry& geometry) {
    if (auto ok = alive(); !ok) return ok;
    GtkWindow* window = m_window.get();
    gtk_window_set_default_size(window, geometry.size.width, geometry.size.height);
    gtk_window_resize(window, geometry.size.width, geometry.size.height);
    const bool positioned = desktop_tells_positions(window);
    if (geometry.position && positioned) {
        gtk_window_set_position(window, GTK_WIN_POS_NONE);
        gtk_window_move(window, geometry.position->x, geometry.position->y);
    } else if (positioned) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    if (geometry.maximized) {
        gtk_window_maximize(window);
    } else {
        gtk_window_unmaximize(window);
    }
    m_normal = m_reported = geometry;
    // Where the compositor places it is no position of ours to report.
    if (!positioned) m_normal.position = m_reported.position = std::nullopt;
    return {};
}

Result<double> WebKitWindow::zoom() const {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return webkit_web_view_get_zoom_level(m_view);
}

Result<void> WebKitWindow::set_zoom(double level) {
    if (auto ok = alive(); !ok) return ok;
    webkit_web_view_set_zoom_level(m_view, level);
    return {};
}

}  // namespace pindrel::platform::gtk
