/*
 * Turns a page command's name and JSON arguments into calls on the workspace, settings, updater
 * and notice code. The dispatcher compares the name with the known ones in turn and reads
 * arguments through a typed helper, returning at the first one that is missing or of the wrong
 * type, before the command has done anything. An answer is either an error text or a JSON value,
 * which is null where a command has nothing to tell; an unknown name gives no answer at all.
 */
#include "assembly/commands.hpp"

#include "assembly/main_window.hpp"
#include "assembly/workspace.hpp"
#include "settings/notice_switches.hpp"
#include "settings/settings_commands.hpp"
#include "updater/update_task.hpp"

namespace pindrel {
namespace {

using nlohmann::ordered_json;
using platform::CommandResult;
using platform::Invocation;

// How a JSON reader names a value it did not expect.
std::string describe(const ordered_json& value) {
    // Strings need no backquotes because dump() already quotes them: 5 is named integer `5`, while
    // the text x is named string "x". Arrays and objects are named by kind alone, which keeps
    // their contents out of the error.
    switch (value.type()) {
        case ordered_json::value_t::null:
            return "null";
        case ordered_json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case ordered_json::value_t::string:
            return "string " + value.dump();
        case ordered_json::value_t::number_integer:
        case ordered_json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case ordered_json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case ordered_json::value_t::array:
            return "sequence";
        case ordered_json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// Meant for bool and std::string only, as every T but bool is checked as a string. Nothing is
// converted: where a bool is wanted, 1 and "true" are both errors.
template <class T>
std::expected<T, std::string> argument(const Invocation& call, const char* key) {
    // Stays null when the arguments are not an object as well as when the key is absent, so both
    // give the missing-key error. A key that is present with the value null is found, and fails
    // the type check instead.
    const ordered_json* value = nullptr;
    if (call.args.is_object()) {
        auto it = call.args.find(key);
        if (it != call.args.end()) value = &*it;
    }
    if (!value) return std::unexpected("command " + call.command + " missing required key " + key);
    constexpr bool want_bool = std::is_same_v<T, bool>;
    if (want_bool ? value->is_boolean() : value->is_string()) return value->get<T>();
    return std::unexpected(std::string("invalid args `") + key + "` for command `" + call.command +
                           "`: invalid type: " + describe(*value) + ", expected " +
                           (want_bool ? "a boolean" : "a string"));
}

// JSON null as a success, which the caller can tell apart from the empty optional for an unknown
// name.
CommandResult done() {
    return nullptr;
}

}  // namespace

std::optional<CommandResult> dispatch_command(const platform::AppHandle& app,
                                              const Invocation& call) {
    const std::string& name = call.command;
    if (name == "allow_workspace") {
        auto origin = argument<std::string>(call, "origin");
        if (!origin) return std::unexpected(origin.error());
        return allow_workspace(app, *origin);
    }
    if (name == "change_workspace") {
        change_workspace(app);
        return done();
    }
    if (name == "check_for_updates") {
        updater::check_or_install(app);
        return done();
    }
    if (name == "close_settings") {
        settings::close_settings(app);
        return done();
    }
    if (name == "desktop_notify") {
        auto kind = argument<std::string>(call, "kind");
        if (!kind) return std::unexpected(kind.error());
        auto title = argument<std::string>(call, "title");
        if (!title) return std::unexpected(title.error());
        auto body = argument<std::string>(call, "body");
        if (!body) return std::unexpected(body.error());
        // A click on the notice brings the main window back, where the page shows the rest.
        show_notice(app, notice_kind_from(*kind), *title, *body,
                    [weak = app.weak()](const std::string& activation_token) {
                        // The notice holds the application weakly, so a click that comes after its
                        // end does nothing.
                        if (auto live = weak.lock())
                            live->run_on_main([weak, activation_token] {
                                // This may run after `live` has been let go, so the handle is
                                // locked afresh.
                                if (auto again = weak.lock())
                                    show_main_window(*again, activation_token);
                            });
                    });
        return done();
    }
    if (name == "get_settings") return settings::settings_view(app);
    if (name == "install_update") return ordered_json(updater::install_pending(app));
    if (name == "pending_update_version") {
        auto version = app.state<updater::PendingUpdate>().version();
        return version ? ordered_json(*version) : ordered_json(nullptr);
    }
    if (name == "set_setting") {
        auto key = argument<std::string>(call, "key");
        if (!key) return std::unexpected(key.error());
        // Both arguments are read before the setting is touched, so a bad value changes nothing.
        auto value = argument<bool>(call, "value");
        if (!value) return std::unexpected(value.error());
        return settings::set_setting(app, *key, *value);
    }
    return std::nullopt;
}

}  // namespace pindrel
