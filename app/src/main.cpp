// The program users start. Before anything else it asks the session bus whether Pindrel runs
// already: a later start hands its command line to the running instance and ends without ever
// loading the toolkit or the web engine, whose libraries alone take a few hundred milliseconds to
// map and relocate. Only the first instance loads the rest of the application, a module beside
// this executable (in the build tree) or in its library folder (installed), and runs it.
#include <dlfcn.h>
#include <gio/gio.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "app_module.hpp"
#include "common/build_config.hpp"
#include "platform/log.hpp"
#include "platform/start_timeline.hpp"

namespace {

// Found from this executable's own place, never from the environment or the working folder;
// nothing when that place is unknown (no /proc).
std::filesystem::path module_path() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.is_absolute()) return {};
    const auto dir = executable.parent_path();
    const auto installed =
        dir / ".." / "lib" / "pindrel" / "application" / pindrel::app_module_name;
    if (std::filesystem::exists(installed, error)) return installed;
    return dir / pindrel::app_module_name;
}

// One call to the bus itself; null on any error.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* arguments,
                  const char* answer_type) {
    return g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        arguments, G_VARIANT_TYPE(answer_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
}

// The unique name of the connection that holds the application's name: "" when none does.
std::string name_owner(GDBusConnection* bus) {
    GVariant* reply = ask_bus(bus, "GetNameOwner",
                              g_variant_new("(s)", pindrel::build_config::identifier), "(s)");
    if (!reply) return {};
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string unique = owner ? owner : "";
    g_variant_unref(reply);
    return unique;
}

// Whether the process behind `owner` runs this very executable: the same file, or, when an
// update replaced the file while that instance ran, the same path. Its program's path, as the
// kernel names it, goes to `program` ("" when the bus or /proc cannot tell).
bool runs_this_program(GDBusConnection* bus, const std::string& owner, std::string& program) {
    GVariant* reply =
        ask_bus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", owner.c_str()), "(u)");
    if (!reply) return false;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::error_code error;
    program = std::filesystem::read_symlink(link, error).string();
    if (error) return false;
    struct stat theirs {
    }, ours{};
    if (::stat(link.c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 &&
        theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino)
        return true;
    // Only a file that is gone may stand for this one by its path: another file at the same
    // path (in another mount namespace sharing the bus) is another program.
    constexpr std::string_view replaced = " (deleted)";
    std::string_view path = program;
    if (!path.ends_with(replaced)) return false;
    path.remove_suffix(replaced.size());
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return !error && path == self.string();
}

// What the desktop gave this start to bring a window to the front with: the X11 startup id and
// the Wayland activation token, as GApplication passes them on.
void add_activation(GVariantBuilder* platform_data) {
    for (const auto& [variable, key] :
         {std::pair{"DESKTOP_STARTUP_ID", pindrel::startup_id_key},
          std::pair{"XDG_ACTIVATION_TOKEN", pindrel::activation_token_key}}) {
        const char* value = g_getenv(variable);
        if (value && *value && g_utf8_validate(value, -1, nullptr))
            g_variant_builder_add(platform_data, "{sv}", key, g_variant_new_string(value));
    }
}

// The application as registered on the bus. A start that hands over adds its activation to the
// platform data; the first instance keeps the activation of each later start (see
// pending_activation_token) for the window it brings up.
GApplicationClass* parent_class = nullptr;

void add_platform_data(GApplication* application, GVariantBuilder* builder) {
    parent_class->add_platform_data(application, builder);
    add_activation(builder);
}

void before_emit(GApplication* application, GVariant* platform_data) {
    const gchar* token = nullptr;
    if (!g_variant_lookup(platform_data, pindrel::activation_token_key, "&s", &token))
        g_variant_lookup(platform_data, pindrel::startup_id_key, "&s", &token);
    g_object_set_data_full(G_OBJECT(application), pindrel::pending_activation_token,
                           g_strdup(token ? token : ""), g_free);
    parent_class->before_emit(application, platform_data);
}

GType launcher_application_type() {
    static const GType type = g_type_register_static_simple(
        G_TYPE_APPLICATION, "PindrelLauncherApplication", sizeof(GApplicationClass),
        [](gpointer klass, gpointer) {
            parent_class = G_APPLICATION_CLASS(g_type_class_peek_parent(klass));
            auto* own = G_APPLICATION_CLASS(klass);
            own->add_platform_data = add_platform_data;
            own->before_emit = before_emit;
        },
        sizeof(GApplication), nullptr, GTypeFlags{});
    return type;
}

// A running instance answers the freedesktop Activate method by showing its window, one call
// through its main loop. The call goes to the owner that was checked, not to whoever holds the
// name by the time it arrives.
bool activated(GDBusConnection* bus, const std::string& owner) {
    std::string object_path = std::string("/") + pindrel::build_config::identifier;
    for (char& c : object_path) c = c == '.' ? '/' : c == '-' ? '_' : c;
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
    add_activation(&platform_data);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, owner.c_str(), object_path.c_str(), "org.freedesktop.Application", "Activate",
        g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
        nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

void say_held_by_another_program(const std::string& program) {
    pindrel::platform::log(
        "the application's name on the session bus is held by another program (%s): this "
        "instance runs alone",
        program.empty() ? "unknown" : program.c_str());
}

enum class RunningInstance { none, activated, impostor };

// Hands this start over to the instance that holds the application's name, but only when that
// instance runs this same program: any process of this user may take the name, and one that
// answered Activate would otherwise make every start end with no window.
RunningInstance hand_over_to_running_instance(GDBusConnection* bus) {
    const std::string owner = name_owner(bus);
    if (owner.empty()) return RunningInstance::none;
    std::string program;
    if (!runs_this_program(bus, owner, program)) {
        say_held_by_another_program(program);
        return RunningInstance::impostor;
    }
    // It may have ended since: then this start goes on to be the first.
    return activated(bus, owner) ? RunningInstance::activated : RunningInstance::none;
}

// How this start goes on: handed over, or as the first instance with what it found of the
// application's name, which the module goes on from.
struct FirstInstance {
    GApplication* registered = nullptr;  // this process holds the application's name
    pindrel::BusName name = pindrel::BusName::held_here;
    std::string why{};     // why there is no bus, or no name
    int handed_over = -1;  // >= 0: handed over, the exit code
};

// Takes the error's message (or `otherwise`) and frees the error.
std::string message_of(GError* error, const char* otherwise) {
    std::string message = error && error->message ? error->message : otherwise;
    if (error) g_error_free(error);
    return message;
}

// The application on the session bus if this is the first instance; nothing registered when
// there is no bus or the name cannot be had (the module then says so and runs alone), or when
// this start has been handed over.
FirstInstance register_first_instance(int argc, char** argv) {
    GError* no_bus = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &no_bus);
    if (!bus) return {.name = pindrel::BusName::no_bus, .why = message_of(no_bus, "no address")};
    const RunningInstance running = hand_over_to_running_instance(bus);
    if (running != RunningInstance::none) {
        g_object_unref(bus);  // the process keeps its shared connection; the module uses it too
        return running == RunningInstance::activated
                   ? FirstInstance{.handed_over = 0}
                   : FirstInstance{.name = pindrel::BusName::held_elsewhere};
    }
    auto* application = G_APPLICATION(g_object_new(launcher_application_type(), "application-id",
                                                   pindrel::build_config::identifier, "flags",
                                                   G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
    GError* refused = nullptr;
    if (!g_application_register(application, nullptr, &refused)) {
        g_object_unref(application);
        g_object_unref(bus);
        return {.name = pindrel::BusName::refused, .why = message_of(refused, "no reason given")};
    }
    if (!g_application_get_is_remote(application)) {
        g_object_unref(bus);
        return {.registered = application};
    }
    // Another start took the name since the call above: hand the command line over, and wait
    // until the first instance has handled it, if it runs this program.
    std::string program;
    const std::string owner = name_owner(bus);
    const bool ours = !owner.empty() && runs_this_program(bus, owner, program);
    g_object_unref(bus);
    if (!ours) {
        say_held_by_another_program(program);
        g_object_unref(application);
        return {.name = pindrel::BusName::held_elsewhere};
    }
    const int code = g_application_run(application, argc, argv);
    g_object_unref(application);
    return {.handed_over = code};
}

}  // namespace

int main(int argc, char** argv) {
    pindrel::platform::mark_start_step("launcher");
    const FirstInstance first = register_first_instance(argc, argv);
    if (first.handed_over >= 0) return first.handed_over;
    pindrel::platform::mark_start_step("instance");
    const auto path = module_path();
    if (path.empty()) {
        pindrel::platform::log("cannot tell where this program is installed");
        return 1;
    }
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        pindrel::platform::log("cannot load %s: %s", path.c_str(), dlerror());
        return 1;
    }
    pindrel::platform::mark_start_step("module");
    auto* run = reinterpret_cast<pindrel::AppModuleRun*>(dlsym(module, pindrel::app_module_entry));
    if (!run) {
        pindrel::platform::log("%s has no %s", path.c_str(), pindrel::app_module_entry);
        return 1;
    }
    return run(argc, argv, first.registered, first.name, first.why.c_str());
}
