#include "platform/gtk/webkit_window.hpp"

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

}  // namespace

Result<std::shared_ptr<WebKitWindow>> WebKitWindow::create(const WebEngine& engine,
                                                           const WindowSpec& spec,
                                                           WindowEventSink events) {
    std::shared_ptr<WebKitWindow> self(new WebKitWindow(spec.label, std::move(events)));
    self->m_window = GObjectPtr<GtkWindow>::share(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* window = self->m_window.get();
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.inner_size.width, spec.inner_size.height);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_focus_on_map(window, spec.focus);
    if (spec.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    self->m_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context(),
                                     "user-content-manager", content.get(), nullptr));
    // The minimum applies to the page area, whatever decorations the window manager adds.
    gtk_widget_set_size_request(GTK_WIDGET(self->m_view), spec.min_inner_size.width,
                                spec.min_inner_size.height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->m_view));
    self->connect_signals();

    webkit_web_view_load_uri(self->m_view, WebEngine::resolve(spec.url).c_str());
    gtk_widget_show(GTK_WIDGET(self->m_view));
    if (spec.visible) gtk_widget_show(GTK_WIDGET(window));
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
    gtk_widget_show(GTK_WIDGET(m_window.get()));
    return {};
}

Result<void> WebKitWindow::hide() {
    if (auto ok = alive(); !ok) return ok;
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
    return gtk_widget_get_visible(GTK_WIDGET(m_window.get())) != FALSE;
}

Result<bool> WebKitWindow::is_minimized() const {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    return m_minimized;
}

}  // namespace pindrel::platform::gtk
