#include "platform/gtk/gtk_backend.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app_module.hpp"
#include "platform/external_address.hpp"
#include "platform/gtk/fdo_notifier.hpp"
#include "platform/gtk/sni_tray.hpp"
#include "platform/gtk/web_downloads.hpp"
#include "platform/gtk/web_engine.hpp"
#include "platform/gtk/webkit_window.hpp"
#include "platform/guarded.hpp"
#include "platform/log.hpp"
#include "platform/posix/environment.hpp"
#include "platform/posix/xdg_autostart.hpp"
#include "platform/start_timeline.hpp"

namespace pindrel::platform::gtk {
namespace {

GObjectPtr<GdkPixbuf> load_png(std::span<const std::uint8_t> png) {
    auto loader =
        GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return {};
    GErrorPtr error;
    if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out()) ||
        !gdk_pixbuf_loader_close(loader.get(), error.out()))
        return {};
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf) g_object_ref(pixbuf);
    return GObjectPtr<GdkPixbuf>::adopt(pixbuf);
}

// The page bridge's extension lives beside the executable (build tree) or in its library
// folder (installed).
std::string extension_dir() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    auto dir = exe.parent_path();
    for (auto candidate :
         {dir / "web-extensions", dir / ".." / "lib" / "pindrel" / "web-extensions"})
        if (std::filesystem::exists(candidate / "libpindrel-bridge.so", error))
            return std::filesystem::canonical(candidate, error).string();
    return (dir / "web-extensions").string();
}

// Start at login runs this very executable, as the kernel names it; without that name there is
// nothing to register.
std::unique_ptr<XdgAutostart> make_autostart(const Identity& identity) {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.is_absolute()) return nullptr;
    // An update that replaced the file under the running process leaves the old file's name
    // marked as deleted; the new file is the one to start.
    constexpr std::string_view deleted = " (deleted)";
    if (std::string name = executable.string();
        name.ends_with(deleted) && !std::filesystem::exists(executable, error)) {
        name.resize(name.size() - deleted.size());
        executable = name;
    }
    std::vector<std::filesystem::path> system_dirs;
    for (const gchar* const* dir = g_get_system_config_dirs(); dir && *dir; ++dir)
        system_dirs.emplace_back(*dir);
    return std::make_unique<XdgAutostart>(XdgAutostartSetup{
        .config_home = g_get_user_config_dir(),
        .config_dirs = std::move(system_dirs),
        .identifier = identity.identifier,
        .product_name = identity.product_name,
        .executable = std::move(executable),
        .arguments = {"--minimized"},
    });
}

class GtkBackend : public Backend {
  public:
    GtkBackend(int argc, char** argv, GApplication* registered, BusName name, std::string why)
        : m_application(GObjectPtr<GApplication>::adopt(registered)),
          m_bus_name(name),
          m_bus_why(std::move(why)),
          m_arguments(argv, argv + argc) {}

    Result<void> initialize(const Context& context, ShellHooks hooks) override {
        m_services.hooks = std::move(hooks);
        m_services.open_external = [this](std::string_view uri) { return open_external(uri); };
        m_services.clock = backend_page_clock(*this);
        g_set_prgname(context.identity.program.c_str());
        g_set_application_name(context.identity.product_name.c_str());
        gdk_set_program_class(context.identity.product_name.c_str());
        m_autostart = make_autostart(context.identity);
        m_desktop_entry = context.identity.identifier + ".desktop";
        if (!gtk_init_check(nullptr, nullptr))
            return fail("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
        mark_start_step("toolkit");

        // The window icon in all its sizes; the tray takes the small ones, notices the 64 px.
        GList* icons = nullptr;
        GObjectPtr<GdkPixbuf> notice_icon;
        for (const auto& icon : context.window_icons) {
            auto pixbuf = load_png(icon.png);
            if (!pixbuf) continue;
            icons = g_list_append(icons, g_object_ref(pixbuf.get()));
            if (icon.size <= 64) m_tray_icons.push_back(pixbuf);
            if (icon.size == 64) notice_icon = pixbuf;
        }
        gtk_window_set_default_icon_list(icons);
        g_list_free_full(icons, g_object_unref);
        m_notifier = FdoNotifier::create(context.identity.product_name, context.identity.identifier,
                                         notice_icon.get());
        m_services.notifier = m_notifier.get();
        mark_start_step("notifier");

        auto engine = WebEngine::create(context, extension_dir());
        if (!engine) return std::unexpected(engine.error());
        m_engine.emplace(std::move(*engine));
        mark_start_step("web context");
        m_downloads.emplace(m_engine->context(), m_services.hooks.download_finished);
#ifdef PINDREL_AUTOMATION
        if (std::find(m_arguments.begin() + 1, m_arguments.end(), "--automation") !=
            m_arguments.end())
            enable_automation(context);
#endif
        m_loop = MainLoopPtr::create();
        return {};
    }

    Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec,
                                                  WindowEventSink events) override {
        if (!m_engine) return fail("the web engine is not initialised");
        auto window = WebKitWindow::create(*m_engine, spec, std::move(events), m_services);
        if (!window) return std::unexpected(window.error());
        return std::shared_ptr<Window>(std::move(*window));
    }

    int run(std::function<void()> on_ready) override {
        // The session ending (SIGTERM) or an interrupt ends the loop like a quit. The sources
        // go with the backend.
        auto quit_on_signal = +[](gpointer self) -> gboolean {
            guarded("the end of the session",
                    [&] { static_cast<GtkBackend*>(self)->request_exit(0); });
            // The source stays until the backend goes, which removes it; a second signal
            // repeats a request already made.
            return G_SOURCE_CONTINUE;
        };
        m_signal_sources[0] = SourceId(g_unix_signal_add(SIGTERM, quit_on_signal, this));
        m_signal_sources[1] = SourceId(g_unix_signal_add(SIGINT, quit_on_signal, this));
        post(std::move(on_ready));
        if (!m_exit_code && m_loop) g_main_loop_run(m_loop.get());
        return m_exit_code.value_or(0);
    }

    void request_exit(int code) override {
        int none = -1;
        m_requested.compare_exchange_strong(none, code);
        // Quit from inside the loop, so a request made before run() starts is not lost.
        post([this] {
            m_exit_code = m_requested.load();
            if (m_loop) g_main_loop_quit(m_loop.get());
            cancel_dialogs();
        });
    }

    // A dialog that runs a loop of its own (the print dialog) keeps the application's loop
    // from ending until it ends: it is cancelled.
    static void cancel_dialogs() {
        // Held while answered: an answer may destroy a window of the list.
        GList* windows = gtk_window_list_toplevels();
        for (GList* node = windows; node; node = node->next) g_object_ref(node->data);
        for (GList* node = windows; node; node = node->next)
            if (GTK_IS_DIALOG(node->data))
                gtk_dialog_response(GTK_DIALOG(node->data), GTK_RESPONSE_CANCEL);
        g_list_free_full(windows, g_object_unref);
    }

    void post(std::function<void()> task) override {
        auto* heap = new std::function<void()>(std::move(task));
        // Always queued, never run at once on the calling thread: the main thread's own posts
        // run after the callback that made them, a worker's run on the main thread.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                guarded("a task on the main thread",
                        [&] { (*static_cast<std::function<void()>*>(data))(); });
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        auto* heap = new std::function<void()>(std::move(task));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())),
            [](gpointer data) -> gboolean {
                guarded("a task on the main thread",
                        [&] { (*static_cast<std::function<void()>*>(data))(); });
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    std::vector<Rect> monitor_areas() const override {
        std::vector<Rect> areas;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return areas;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkRectangle area{};
            gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
            areas.push_back({area.x, area.y, area.width, area.height});
        }
        return areas;
    }

    std::optional<std::filesystem::path> config_home() const override {
        const char* dir = g_get_user_config_dir();
        if (!dir || !*dir) return std::nullopt;
        return std::filesystem::path(dir);
    }

    const std::vector<std::string>& arguments() const override {
        return m_arguments;
    }
    // GApplication uniqueness on the session bus, as the launcher settled it before this module
    // was loaded: a later start sent its command line there and ended. Without the name this
    // process runs as a lone instance.
    Result<bool> claim_single_instance(const std::string&,
                                       std::function<void(SecondStart)> on_second_start) override {
        m_on_second_start = std::move(on_second_start);
        switch (m_bus_name) {
            case BusName::held_here:
                if (m_application) listen_for_later_starts();
                break;
            case BusName::held_elsewhere:
                break;  // the launcher said so
            case BusName::no_bus:
                platform::log(
                    "no session bus (%s): this instance runs alone, and a later "
                    "start will not find it",
                    m_bus_why.c_str());
                // The rest of this process (tray, notices, the web engine's sandbox) then finds
                // no bus at once, the same way: the engine aborts when it cannot pass a stale bus
                // address on to its web processes, and the toolkit would start a bus of its own.
                // No other thread reads the environment yet.
                // Programs it starts (the installer, a browser) get the address as it was.
                set_for_this_process_only("DBUS_SESSION_BUS_ADDRESS", "disabled:");
                break;
            case BusName::refused:
                platform::log(
                    "cannot take the application's name on the session bus (%s): "
                    "this instance runs alone",
                    m_bus_why.c_str());
                break;
        }
        return true;
    }

    Notifier* notifier() override {
        return m_notifier.get();
    }

    Result<std::shared_ptr<TrayIcon>> create_tray(const TraySpec& spec) override {
        std::vector<GdkPixbuf*> icons;
        for (auto& pixbuf : m_tray_icons) icons.push_back(pixbuf.get());
        auto tray = SniTray::create(spec, icons, m_desktop_entry);
        if (!tray) return std::unexpected(tray.error());
        return std::shared_ptr<TrayIcon>(std::move(*tray));
    }
    Autostart* autostart() override {
        return m_autostart.get();
    }

    // The desktop's default application for the address's scheme (for a folder, the file
    // manager), asked for directly rather than through a portal, and started with the address
    // as its one argument. Only addresses the navigation rules hand out arrive here.
    Result<void> start_program(const ProgramStart& start) override {
        return spawn_detached(start);
    }

    // GIO's resolver, as the web view's network process uses it: GNOME's proxy settings, the
    // *_proxy variables elsewhere, a PAC file through libproxy. Thread-safe.
    std::vector<std::string> proxies_for(const std::string& url) override {
        GErrorPtr error;
        gchar** found = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(),
                                                nullptr, error.out());
        std::vector<std::string> proxies;
        for (gchar** each = found; each && *each; ++each) proxies.emplace_back(*each);
        g_strfreev(found);
        return proxies;
    }

    Result<void> open_external(std::string_view uri) override {
        const std::string address = address_to_hand_on(uri);
        GObjectPtr<GAppInfo> handler;
        if (address.starts_with("file:")) {
            handler = GObjectPtr<GAppInfo>::adopt(
                g_app_info_get_default_for_type("inode/directory", FALSE));
        } else {
            g_autofree char* scheme = g_uri_parse_scheme(address.c_str());
            if (!scheme) return fail("not an address: " + address);
            handler = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(scheme));
        }
        if (!handler) return fail("no application opens " + address);
        GList uris{const_cast<char*>(address.c_str()), nullptr, nullptr};
        GObjectPtr<GAppLaunchContext> launch;
        if (GdkDisplay* display = gdk_display_get_default()) {
            launch = GObjectPtr<GAppLaunchContext>::adopt(
                G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
        } else {
            launch = GObjectPtr<GAppLaunchContext>::adopt(g_app_launch_context_new());
        }
        // The environment as this process found it, not as it changed it for itself.
        for (const auto& [name, value] : values_for_programs()) {
            if (value) {
                g_app_launch_context_setenv(launch.get(), name.c_str(), value->c_str());
            } else {
                g_app_launch_context_unsetenv(launch.get(), name.c_str());
            }
        }
        GErrorPtr error;
        if (!g_app_info_launch_uris(handler.get(), &uris, launch.get(), error.out()))
            return fail(std::string("cannot open ") + address + ": " +
                        (error ? error.get()->message : "unknown error"));
        return {};
    }

  private:
#ifdef PINDREL_AUTOMATION
    // Test builds only: a WebKitWebDriver session drives the application's own windows. Its
    // first browsing context is the main window; a further one opens the window the shell
    // names for automation (the settings window).
    void enable_automation(const Context& context) {
        m_services.automation = true;
        m_application_name = context.identity.product_name;
        m_application_version = context.identity.version;
        webkit_web_context_set_automation_allowed(m_engine->context(), TRUE);
        m_automation_started_handler.assign(
            m_engine->context(),
            g_signal_connect(
                m_engine->context(), "automation-started",
                G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                    guarded("the start of a WebDriver session", [&] {
                        static_cast<GtkBackend*>(self)->on_automation_started(session);
                    });
                }),
                this));
    }

    void on_automation_started(WebKitAutomationSession* session) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, m_application_name.c_str());
        unsigned major = 0, minor = 0, micro = 0;
        std::sscanf(m_application_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
        webkit_application_info_set_version(info, static_cast<guint64>(major),
                                            static_cast<guint64>(minor),
                                            static_cast<guint64>(micro));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(
            session, "create-web-view",
            G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                return guarded("a WebDriver browsing context", static_cast<WebKitWebView*>(nullptr),
                               [&] { return static_cast<GtkBackend*>(self)->automation_view(); });
            }),
            this);
    }

    WebKitWebView* automation_view() {
        const bool first = !m_automation_started;
        m_automation_started = true;
        auto window = m_services.hooks.automation_window(first);
        auto* webkit = dynamic_cast<WebKitWindow*>(window.get());
        return webkit ? webkit->web_view() : nullptr;
    }

    std::string m_application_name, m_application_version;
    bool m_automation_started = false;
    SignalConnection m_automation_started_handler;
#endif

    // A later start either calls the freedesktop Activate method (the launcher's quick way) or,
    // when it lost a race to be first, hands over its command line.
    void listen_for_later_starts() {
        GApplication* application = m_application.get();
        m_command_line.assign(application, g_signal_connect(application, "command-line",
                                                            G_CALLBACK(on_command_line), this));
        m_activate.assign(application,
                          g_signal_connect(application, "activate", G_CALLBACK(on_activate), this));
    }

    // The caller's answer goes out first: the later start ends while the window comes up.
    static void on_activate(GApplication* application, gpointer data) {
        guarded("a second start", [&] {
            auto* self = static_cast<GtkBackend*>(data);
            SecondStart start;
            start.activation_token = pending_token(application);
            self->post([self, start = std::move(start)]() mutable {
                if (self->m_on_second_start) self->m_on_second_start(std::move(start));
            });
        });
    }

    // What the launcher's application kept of the start being handled now.
    static std::string pending_token(GApplication* application) {
        const auto* token = static_cast<const char*>(
            g_object_get_data(G_OBJECT(application), pending_activation_token));
        return token ? token : "";
    }

    static int on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                               gpointer data) {
        guarded("a second start", [&] {
            auto* self = static_cast<GtkBackend*>(data);
            int argc = 0;
            char** argv = g_application_command_line_get_arguments(command_line, &argc);
            std::vector<std::string> arguments(argv, argv + argc);
            g_strfreev(argv);
            const char* directory = g_application_command_line_get_cwd(command_line);
            // Queued like an activation: the caller's answer goes out first.
            self->post([self, start = SecondStart{std::move(arguments), directory ? directory : "",
                                                  pending_token(application)}]() mutable {
                if (self->m_on_second_start) self->m_on_second_start(std::move(start));
            });
        });
        return 0;
    }

    std::shared_ptr<FdoNotifier> m_notifier;
    std::unique_ptr<XdgAutostart> m_autostart;
    std::string m_desktop_entry;
    std::vector<GObjectPtr<GdkPixbuf>> m_tray_icons;
    GObjectPtr<GApplication> m_application;
    BusName m_bus_name;
    std::string m_bus_why;  // why there is no bus, or no name
    SignalConnection m_command_line;
    SignalConnection m_activate;
    std::function<void(SecondStart)> m_on_second_start;
    WindowServices m_services;
    std::vector<std::string> m_arguments;
    std::optional<WebEngine> m_engine;
    std::optional<DownloadWatcher> m_downloads;
    MainLoopPtr m_loop;
    SourceId m_signal_sources[2];
    std::atomic<int> m_requested{-1};
    std::optional<int> m_exit_code;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend(int argc, char** argv, GApplication* registered,
                                          BusName name, std::string why) {
    return std::make_unique<GtkBackend>(argc, argv, registered, name, std::move(why));
}

}  // namespace pindrel::platform::gtk
