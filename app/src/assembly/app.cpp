#include "assembly/app.hpp"

#include <cstdlib>
#include <optional>

#include "assembly/commands.hpp"
#include "assembly/download_notices.hpp"
#include "assembly/main_window.hpp"
#include "assembly/tray_icon.hpp"
#include "common/window_state.hpp"
#include "platform/guarded.hpp"
#include "platform/log.hpp"
#include "platform/start_timeline.hpp"
#include "platform/thread.hpp"
#include "settings/settings_commands.hpp"
#include "settings/settings_state.hpp"
#include "settings/settings_store.hpp"
#include "updater/update_task.hpp"

namespace pindrel {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

int fatal(const std::string& message) {
    platform::log_line(message);
    return fatal_exit_code;
}

}  // namespace

platform::Result<void> setup_app(const platform::AppHandle& app) {
    // S1, S2: nothing is written at start; a missing or bad file means the defaults. Only the
    // temporary files of saves a killed run never finished go.
    settings::remove_unfinished_saves(app);
    app.manage<settings::SettingsState>(settings::load_settings(app));
    platform::mark_start_step("settings");
    // The same for window-state.json; and the main window gets its saved size, place and zoom
    // before it is first shown (it is mapped once setup is over).
    restore_window_state(app);
    // S3: the start-minimized rule decides on the settings as they were at start.
    const settings::Settings snapshot = app.state<settings::SettingsState>().snapshot();
    // S4
    if (app.context().window_icons.empty()) {
        app.fatal("app icon");
        return {};
    }
    auto update_item = build_tray(app);
    if (!update_item) return std::unexpected(update_item.error());
    platform::mark_start_step("tray");
    // S5
    updater::start_update_task(app, std::move(*update_item));
    // S6
    apply_start_minimized(app, snapshot);
    platform::mark_start_step("setup");
    return {};
}

platform::Builder assemble(std::unique_ptr<platform::Backend> backend) {
    platform::Builder builder(std::move(backend));
    // A second start only brings the running instance's window up: its arguments (even
    // --minimized) and folder do not matter. Start at login and the notification service are
    // services of the backend; the self-update service joins with the update task.
    builder
        .single_instance([](const platform::AppHandle& app, platform::SecondStart start) {
            show_main_window(app, start.activation_token);
        })
        .manage<updater::PendingUpdate>()
        .manage<updater::CheckRequest>()
        // Registered before any window event can reach it; setup starts it.
        .manage<WindowState>()
        .commands(dispatch_command)
        .setup(setup_app)
        .on_window_event(on_window_event)
        .on_download(on_download_finished)
        .on_badge(on_badge_changed);
#ifdef PINDREL_AUTOMATION
    builder.on_automation_window([](const platform::AppHandle& app) {
        settings::open_settings_window(app);
        return app.window(settings::settings_window_label);
    });
#endif
    return builder;
}

int run_pindrel(std::unique_ptr<platform::Backend> backend, const ContextFactory& make_context) {
    platform::Builder builder = assemble(std::move(backend));

    std::optional<platform::Result<platform::Context>> context;
    auto started = platform::run_on_thread_with_stack(context_stack_size, [&] {
        // What the factory throws is the start's answer, said below.
        context.emplace(platform::answered(
            make_context, [](const char* what) -> platform::Result<platform::Context> {
                return platform::fail(what ? what : "unknown failure");
            }));
    });
    if (!started)
        return fatal("unable to create thread with 8MiB stack: " + started.error().message);
    if (!*context) {
        platform::log("the generated context failed during creation: %s",
                      (*context).error().message.c_str());
        return fatal_exit_code;
    }

    platform::mark_start_step("context");
    auto app = builder.build(std::move(**context));
    if (!app) return fatal("error while running Pindrel: " + app.error().message);
    return app->run();
}

}  // namespace pindrel
