/*
 * Serves the settings window: describes the current settings as JSON, changes one of them by key,
 * and opens or closes the window itself. The preferences live in SettingsState and are saved from
 * inside its change, while start at login is read from and written to the system's autostart. A
 * successful set_setting answers with a fresh settings_view, so the caller sees the resulting
 * state and not merely its own request.
 */
#include "settings/settings_commands.hpp"

#include "common/window_state.hpp"
#include "settings/settings_state.hpp"
#include "settings/settings_store.hpp"

namespace pindrel::settings {

nlohmann::ordered_json settings_view(const platform::AppHandle& app) {
    const Settings current = app.state<SettingsState>().snapshot();
    nlohmann::ordered_json view = nlohmann::ordered_json::object();
    for (const auto& field : settings_fields) view[std::string(field.key)] = current.*field.member;
    // Stays false when there is no autostart or when asking it fails.
    bool start_at_login = false;
    if (auto* autostart = app.autostart()) start_at_login = autostart->is_enabled().value_or(false);
    view["start_at_login"] = start_at_login;
    view["version"] = app.context().identity.version;
    return view;
}

platform::CommandResult set_setting(const platform::AppHandle& app, std::string_view key,
                                    bool value) {
    // Handled before the table lookup because this key is not in settings_fields.
    if (key == "start_at_login") {
        auto* autostart = app.autostart();
        if (!autostart) return std::unexpected(std::string("start at login is not available"));
        auto done = value ? autostart->enable() : autostart->disable();
        if (!done) return std::unexpected(done.error().message);
        return settings_view(app);
    }
    const SettingsField* field = find_settings_field(key);
    if (!field) return std::unexpected(std::string("unknown setting"));
    // Written under the lock, even when the value does not change; a failed save still counts.
    (void)app.state<SettingsState>().change([&](Settings& settings) {
        settings.*field->member = value;
        save_settings(app, settings);
    });
    // Called after change has released the lock: settings_view takes a snapshot, which locks the
    // same non-recursive mutex.
    return settings_view(app);
}

void open_settings_window(const platform::AppHandle& app) {
    if (auto window = app.window(settings_window_label)) {
        platform::bring_to_front(*window, {});
        return;
    }
    auto window = app.create_window({
        .label = std::string(settings_window_label),
        .title = "Pindrel settings",
        .url = "settings.html",
        .inner_size = {460, 680},
        .min_inner_size = {420, 480},
        .pages = platform::PageScope::local_only,
    });
    // Applies to a newly created window only; one already open keeps its zoom.
    if (window) restore_zoom(app, **window);
}

void close_settings(const platform::AppHandle& app) {
    if (auto window = app.window(settings_window_label)) (void)window->close();
}

}  // namespace pindrel::settings
