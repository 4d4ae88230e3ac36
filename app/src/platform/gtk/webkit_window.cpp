#include "platform/gtk/webkit_window.hpp"

#include "platform/attribution.hpp"
#include "platform/gtk/bridge_protocol.hpp"
#include "platform/url/url.hpp"

namespace pindrel::platform::gtk {
namespace {

// Signal handlers hold a weak reference: a late signal after the C++ side is gone does nothing.
using WeakWindow = std::weak_ptr<WebKitWindow>;

void free_weak(gpointer data, GClosure*) {
    delete static_cast<WeakWindow*>(data);
}

template <class Handler>
void connect(gpointer instance, const char* signal, Handler handler,
             const std::shared_ptr<WebKitWindow>& self) {
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), new WeakWindow(self), free_weak,
                          GConnectFlags{});
}

std::shared_ptr<WebKitWindow> lock(gpointer data) {
    return static_cast<WeakWindow*>(data)->lock();
}

std::unexpected<std::string> refused(std::string_view command) {
    return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace

Result<std::shared_ptr<WebKitWindow>> WebKitWindow::create(const WebEngine& engine,
                                                           const WindowSpec& spec,
                                                           WindowEventSink events,
                                                           const WindowServices& services) {
    std::shared_ptr<WebKitWindow> self(new WebKitWindow(spec.label, std::move(events), services));
    self->m_window = GObjectPtr<GtkWindow>::share(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* window = self->m_window.get();
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.inner_size.width, spec.inner_size.height);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_focus_on_map(window, spec.focus);
    if (spec.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    self->m_view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context(), "user-content-manager",
        content.get(), "is-controlled-by-automation", gboolean{services.automation}, nullptr));
    // The minimum applies to the page area, whatever decorations the window manager adds.
    gtk_widget_set_size_request(GTK_WIDGET(self->m_view), spec.min_inner_size.width,
                                spec.min_inner_size.height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->m_view));
    self->connect_signals();

    webkit_web_view_load_uri(self->m_view, WebEngine::resolve(spec.url).c_str());
    gtk_widget_show(GTK_WIDGET(self->m_view));
    if (spec.visible) {
        // Mapped once the code that created it has run: a window hidden right away (a start
        // minimized to the tray) never appears, not even for a frame.
        self->m_pending_show = true;
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                if (auto later = lock(data); later && later->m_pending_show) (void)later->show();
                return G_SOURCE_REMOVE;
            },
            new WeakWindow(self), [](gpointer data) { delete static_cast<WeakWindow*>(data); });
    }
    return self;
}

WebKitWindow::~WebKitWindow() {
    if (m_window && !m_destroyed) gtk_widget_destroy(GTK_WIDGET(m_window.get()));
}

void WebKitWindow::connect_signals() {
    auto self = shared_from_this();
    connect(m_window.get(), "delete-event", on_delete, self);
    connect(m_window.get(), "destroy", on_destroy, self);
    connect(m_window.get(), "window-state-event", on_state, self);
    connect(m_view, "user-message-received", on_user_message, self);
    connect(m_view, "permission-request", on_permission_request, self);
    connect(m_view, "show-notification", on_show_notification, self);
    connect(m_view, "close", on_view_close, self);
}

std::optional<Caller> WebKitWindow::current_caller() const {
    const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    const std::string_view page = uri ? uri : "";
    return attribute_call(m_label, page, true, page, WebEngine::local_origin);
}

CommandResult WebKitWindow::handle_invoke(GVariant* params) const {
    const char *command = nullptr, *args = nullptr, *frame_uri = nullptr;
    gboolean main_frame = FALSE;
    g_variant_get(params, "(&s&s&sb)", &command, &args, &frame_uri, &main_frame);
    const char* current = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    auto caller = attribute_call(m_label, frame_uri, main_frame, current ? current : "",
                                 WebEngine::local_origin);
    if (!caller) return refused(command);
    Invocation call{command, nlohmann::ordered_json::parse(args, nullptr, false),
                    std::move(*caller)};
    if (call.args.is_discarded()) call.args = nlohmann::ordered_json::object();
    return m_services.hooks.invoke(call);
}

gboolean WebKitWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto self = lock(data);
    if (!self || g_strcmp0(webkit_user_message_get_name(message), bridge_protocol::invoke_message))
        return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    CommandResult result = std::unexpected(std::string("malformed call"));
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(bridge_protocol::invoke_signature)))
        result = self->handle_invoke(params);
    const std::string text =
        result ? result->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
               : result.error();
    webkit_user_message_send_reply(
        message, webkit_user_message_new(bridge_protocol::reply_message,
                                         g_variant_new(bridge_protocol::reply_signature,
                                                       result.has_value(), text.c_str())));
    return TRUE;
}

// The engine's Notification API: only for pages whose origin holds notification:default in
// this window.
gboolean WebKitWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                             gpointer data) {
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
    auto self = lock(data);
    auto caller = self ? self->current_caller() : std::nullopt;
    if (caller && self->m_services.hooks.allows(*caller, "notification:default")) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

gboolean WebKitWindow::on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                            gpointer data) {
    auto self = lock(data);
    auto caller = self ? self->current_caller() : std::nullopt;
    if (!caller || !self->m_services.hooks.allows(*caller, "notification:default")) return TRUE;
    if (auto* notifier = self->m_services.notifier) {
        const char* title = webkit_notification_get_title(notification);
        const char* body = webkit_notification_get_body(notification);
        (void)notifier->show({title ? title : "", body ? body : "", {}});
    }
    return TRUE;
}

// window.close() from the page is a close request like the close box; the end of a WebDriver
// session destroys the window outright, as the driver waits for it to go.
void WebKitWindow::on_view_close(WebKitWebView*, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed) return;
    if (self->m_services.automation) {
        gtk_widget_destroy(GTK_WIDGET(self->m_window.get()));
    } else {
        gtk_window_close(self->m_window.get());
    }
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
    WindowEvent event{WindowEventKind::destroyed};
    self->m_events(*self, event);
}

gboolean WebKitWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    if (auto self = lock(data))
        self->m_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

Result<void> WebKitWindow::alive() const {
    if (m_destroyed) return fail("the window '" + m_label + "' was destroyed");
    return {};
}

Result<void> WebKitWindow::show() {
    if (auto ok = alive(); !ok) return ok;
    m_pending_show = false;
    gtk_widget_show(GTK_WIDGET(m_window.get()));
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

Result<void> WebKitWindow::focus() {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_present(m_window.get());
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
    webkit_web_view_load_uri(m_view, WebEngine::resolve(url).c_str());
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

}  // namespace pindrel::platform::gtk
