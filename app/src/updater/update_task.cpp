#include "updater/update_task.hpp"

#include <algorithm>
#include <cstdlib>
#include <future>

#include "common/build_config.hpp"
#include "common/main_window_defaults.hpp"
#include "platform/guarded.hpp"
#include "platform/installer_mark.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "settings/notice_switches.hpp"
#include "settings/settings_state.hpp"
#include "updater/install.hpp"
#include "updater/update_client.hpp"

namespace pindrel::updater {

using platform::AppHandle;
using platform::WeakAppHandle;

struct UpdateTaskState {
    UpdateTaskState(WeakAppHandle handle, std::shared_ptr<platform::TrayMenuItem> entry,
                    UpdateServices with)
        : app(std::move(handle)), item(std::move(entry)), services(std::move(with)) {}
    WeakAppHandle app;
    std::shared_ptr<platform::TrayMenuItem> item;
    UpdateServices services;
};

namespace {

constexpr const char* idle_text = "Check for updates";
constexpr const char* checking_text = "Checking for updates\u2026";

struct Outcome {
    enum { up_to_date, failed, ready } kind;
    std::string version;  // of a ready update
};

// The menu entry's errors are of no consequence to the task.
void set_item(UpdateTaskState& task, const std::string& text, bool enabled) {
    if (!task.app.lock()) return;
    (void)task.item->set_text(text);
    (void)task.item->set_enabled(enabled);
}

// Asks the main thread and waits for its answer without holding the application, so that an
// application that ends meanwhile is not kept waiting: its end stops the task.
bool window_in_use(UpdateTaskState& task, std::stop_token stop) {
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    {
        auto app = task.app.lock();
        if (!app) return false;
        app->run_on_main([weak = task.app, answer] {
            auto live = weak.lock();
            answer->set_value(live && main_window_in_use(*live));
        });
    }
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (stop.stop_requested()) return false;
    try {
        return future.get();
    } catch (const std::future_error&) {
        return false;  // the loop ended before it ran the question
    }
}

Outcome check_and_download(UpdateTaskState& task, std::stop_token stop) {
    auto found = task.services.check(stop);
    if (!found) return {Outcome::failed, {}};
    if (!*found) return {Outcome::up_to_date, {}};
    auto package = task.services.download(**found, stop);
    if (!package) return {Outcome::failed, {}};
    auto app = task.app.lock();
    if (!app) return {Outcome::failed, {}};
    std::string version = (*found)->version;
    app->state<PendingUpdate>().store({std::move(**found), std::move(*package)});
    return {Outcome::ready, std::move(version)};
}

void show_ready_notice(UpdateTaskState& task, const std::string& title, const std::string& body) {
    auto app = task.app.lock();
    if (!app) return;
    const settings::Settings switches = app->state<settings::SettingsState>().snapshot();
    if (!switches.notifications || !switches.notify_updates) return;
    // A click asks the task to install, as "Restart to update" does: the package is verified
    // and written on the task's thread, never on the thread that delivers the click.
    platform::Notice notice{title, body, [weak = task.app](const std::string&) {
                                if (auto live = weak.lock()) live->state<CheckRequest>().request();
                            }};
    if (auto* notifier = app->notifier(); notifier && notifier->show(notice)) return;
    show_notice(*app, NoticeKind::updates, title, body);
}

// Announces the update and installs it once the main window is not in use, or at once when
// asked (the tray's "Restart to update", check_for_updates): on this thread, so that verifying
// and writing a large package never holds up the main thread. False when the task is over: the
// application is ending (the install started it, or something else did).
bool ready_sequence(UpdateTaskState& task, CheckRequest& requests, const std::string& version,
                    std::stop_token stop) {
    Clock& clock = *task.services.clock;
    // A request made before the update was announced asked for a check, not for this install.
    (void)requests.try_take();
    set_item(task, "Restart to update (v" + version + ")", true);
    const bool in_use = window_in_use(task, stop);
    show_ready_notice(task, "Pindrel " + version + " is ready",
                      in_use ? "Click here to restart and install now, or it installs when you "
                               "minimize or close the window."
                             : "Installing now. Windows will ask for admin confirmation.");
    bool asked = !in_use && requests.wait_until(clock, clock.now() + install_delay, stop);
    while (!asked && !stop.stop_requested() && window_in_use(task, stop))
        asked = requests.wait_until(clock, clock.now() + in_use_poll_interval, stop);
    if (stop.stop_requested()) return false;
    return !install_pending(task.app);
}

void run_task(UpdateTaskState& task, std::stop_token stop) {
    CheckRequest* requests = nullptr;
    {
        auto app = task.app.lock();
        if (!app) return;
        // Registered before the task and destroyed after it.
        requests = &app->state<CheckRequest>();
    }
    Clock& clock = *task.services.clock;
    std::chrono::steady_clock::duration wait = first_check_delay;
    while (!stop.stop_requested()) {
        const bool interactive = requests->wait_until(clock, clock.now() + wait, stop);
        if (stop.stop_requested()) return;
        wait = recheck_interval;
        if (interactive) set_item(task, checking_text, false);

        const Outcome outcome = check_and_download(task, stop);
        if (stop.stop_requested()) return;
        if (outcome.kind == Outcome::ready) {
            if (!ready_sequence(task, *requests, outcome.version, stop)) return;
        } else if (interactive) {
            auto app = task.app.lock();
            if (!app) return;
            if (outcome.kind == Outcome::up_to_date)
                show_notice(
                    *app, NoticeKind::updates, "Pindrel is up to date",
                    "You have the latest version (" + app->context().identity.version + ").");
            else
                show_notice(*app, NoticeKind::updates, "Could not check for updates",
                            "Check your internet connection and try again.");
        }
        set_item(task, idle_text, true);
    }
}

}  // namespace

std::vector<std::string> relaunch_arguments(const std::vector<std::string>& command_line) {
    // The installers act on some words anywhere on their own command line (NSIS: /D=, /S,
    // /NCRC): whatever else this instance was started with stays behind.
    const bool minimized = command_line.size() > 1 &&
                           std::find(command_line.begin() + 1, command_line.end(), "--minimized") !=
                               command_line.end();
    return minimized ? std::vector<std::string>{"--minimized"} : std::vector<std::string>{};
}

UpdateServices packaged_update_services(const AppHandle& app) {
    const platform::Context& context = app.context();
#ifdef _WIN32
    constexpr bool windows = true;
#else
    constexpr bool windows = false;
#endif
    UpdaterConfig config{
        .feed_addresses = context.updates.endpoints,
        .public_key = context.updates.public_key,
        .current_version = context.identity.version,
        .target = windows ? "windows" : "linux",
        .arch = "x86_64",
        // "unknown" for the executable as built; the installers mark their copies.
        .installer_kind = platform::installer_kind(),
    };
    const std::string user_agent = updater_user_agent(context.identity.version);
    // Through the proxy the desktop's settings name, as the web view goes: a user behind a
    // proxy set in the desktop's settings gets updates too.
    auto proxies = [weak = app.weak()](const std::string& url) {
        auto live = weak.lock();
        return live ? live->proxies_for(url) : std::vector<std::string>{};
    };
    auto client = [user_agent, proxies](std::stop_token stop) {
        return HttpClient({.user_agent = user_agent,
                           .extra_ca_file = build_config::test_ca_file,
                           .stop = std::move(stop),
                           .proxies = proxies});
    };
    const std::vector<std::string> app_arguments = relaunch_arguments(app.arguments());

    UpdateServices services;
    services.clock = std::make_shared<SteadyClock>();
    services.check = [config, client](std::stop_token stop) {
        return check_feed(config, client(stop));
    };
    services.download = [config, client](const UpdateDescription& update, std::stop_token stop) {
        return download_package(config, update, client(stop));
    };
    services.prepare_install =
        [config, app_arguments, package_name = context.identity.product_name](
            const PendingPair& pair) -> platform::Result<platform::ProgramStart> {
        std::error_code error;
        const auto temp = std::filesystem::temp_directory_path(error);
        if (error) return platform::fail("no temporary folder: " + error.message());
        InstallRequest request{
            .update = pair.description,
            .package = pair.package,
            .public_key = config.public_key,
            .package_name = package_name,
            .app_arguments = app_arguments,
            .mode = InstallerMode::passive,
            .relaunch = true,
            .windows = windows,
            .temp_folder = temp,
            .system_root = std::nullopt,
        };
#ifdef _WIN32
        if (const char* root = std::getenv("SYSTEMROOT")) request.system_root = root;
#endif
        return prepare_install(request);
    };
    return services;
}

void start_update_task(const AppHandle& app, std::shared_ptr<platform::TrayMenuItem> item) {
    // Assembly registers these first; registering here too (a no-op then) keeps a setup that
    // runs without it from starting a task on state that is not there.
    app.manage<PendingUpdate>();
    app.manage<CheckRequest>();
    app.manage<UpdateServices>(packaged_update_services(app));
    app.manage<UpdateTask>(app.weak(), std::move(item), app.state<UpdateServices>());
}

bool main_window_in_use(const AppHandle& app) {
    auto window = app.window(main_window_label);
    if (!window) return false;
    auto visible = window->is_visible();
    if (!visible || !*visible) return false;
    auto minimized = window->is_minimized();
    return !minimized || !*minimized;
}

bool install_pending(const WeakAppHandle& weak) {
    std::optional<PendingPair> pair;
    std::function<platform::Result<platform::ProgramStart>(const PendingPair&)> prepare;
    {
        auto app = weak.lock();
        if (!app) return false;
        pair = app->state<PendingUpdate>().take();
        if (!pair) return false;
        prepare = app->state<UpdateServices>().prepare_install;
    }
    // Verifying and writing a large package take a while: the application is not held
    // meanwhile, so that quitting is not kept waiting.
    auto start = prepare(*pair);
    pair.reset();  // the package is on disk now, or never will be
    if (!start) return false;
    auto app = weak.lock();
    if (!app || !app->start_program(*start)) {
        std::error_code ignored;
        if (!start->scratch_folder.empty())
            std::filesystem::remove_all(start->scratch_folder, ignored);
        return false;
    }
    app->exit(0);
    return true;
}

bool install_pending(const AppHandle& app) {
    return install_pending(app.weak());
}

void check_or_install(const AppHandle& app) {
    // While an update waits the task is in its ready sequence, where a request installs it.
    app.state<CheckRequest>().request();
}

UpdateTask::UpdateTask(WeakAppHandle app, std::shared_ptr<platform::TrayMenuItem> item,
                       UpdateServices services)
    : m_state(
          std::make_shared<UpdateTaskState>(std::move(app), std::move(item), std::move(services))) {
    m_thread = std::jthread([state = m_state](std::stop_token stop) {
        platform::name_this_thread("pindrel-update");
        platform::guarded("the update task", [&] { run_task(*state, stop); });
    });
}

UpdateTask::~UpdateTask() {
    // The task's own thread lets the application go last only when the end gave up waiting for
    // it; it cannot wait for itself.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.request_stop();
        m_thread.detach();
    }
}

}  // namespace pindrel::updater
