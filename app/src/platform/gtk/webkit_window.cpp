#include "platform/gtk/webkit_window.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <charconv>
#include <utility>

#include "platform/gtk/webkit_window_signals.hpp"
#include "platform/guarded.hpp"
#include "platform/page/context_menu.hpp"
#include "platform/start_timeline.hpp"

namespace pindrel::platform::gtk {

using namespace window_signals;

namespace {

// The question's answers take a click only once it has been there this long.
constexpr guint question_answer_delay_ms = 800;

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
    self->m_page = std::make_unique<PageController>(
        PageSetup{.label = spec.label,
                  .scope = spec.pages,
                  .local_origin = std::string(WebEngine::local_origin),
                  .navigation_ids = false,
                  .reports_clicks = true},
        static_cast<PageEngine&>(*self),
        PageServices{.hooks = &self->m_services.hooks,
                     .open_external = self->m_services.open_external,
                     .clock = self->m_services.clock});
    self->connect_signals();
    self->connect_page_signals();

    self->m_page->load(WebEngine::resolve(spec.url));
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
                                  if (opens_in_browser(address))
                                      window->m_page->open_externally(address);
                              });
                          }),
                          new WeakWindow(self), free_weak, GConnectFlags{});
    if (m_site_strip) connect<&on_site_strip_response>(m_site_strip, "response", self);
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

// "Open in browser": the page the window shows, handed over by the user, not by the page.
void WebKitWindow::on_site_strip_response(GtkInfoBar*, gint response, gpointer data) {
    auto self = lock(data);
    if (!self || self->m_destroyed || response != GTK_RESPONSE_ACCEPT) return;
    self->m_page->open_shown_page_externally();
}

std::shared_ptr<WebKitWindow> WebKitWindow::from_view(WebKitWebView* view) {
    auto* weak =
        view ? static_cast<WeakWindow*>(g_object_get_data(G_OBJECT(view), window_key)) : nullptr;
    auto window = weak ? weak->lock() : nullptr;
    return window && !window->m_destroyed ? window : nullptr;
}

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
    self->m_page->view_gone();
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
    m_page->load(WebEngine::resolve(url));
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
            if (m_page->retry_instead_of_reload()) {
                return;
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
