// The program users start. Before anything else it asks the session bus whether Pindrel runs
// already: a later start hands its command line to the running instance and ends without ever
// loading the toolkit or the web engine, whose libraries alone take a few hundred milliseconds to
// map and relocate. Only the first instance loads the rest of the application, a module beside
// this executable (in the build tree) or in its library folder (installed), and runs it.
#include <dlfcn.h>
#include <gio/gio.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app_module.hpp"
#include "lib/build_config.hpp"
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

// A running instance answers the freedesktop Activate method on its name by showing its window,
// one call through its main loop. Without an owner of the name the bus answers at once, and this
// process goes on to be the first.
bool activated_running_instance(GDBusConnection* bus) {
    std::string object_path = std::string("/") + pindrel::build_config::identifier;
    for (char& c : object_path) c = c == '.' ? '/' : c == '-' ? '_' : c;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, pindrel::build_config::identifier, object_path.c_str(), "org.freedesktop.Application",
        "Activate", g_variant_new("(a{sv})", nullptr), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
        nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// The application on the session bus if this is the first instance; nothing when there is no
// bus or the name cannot be had (the module then finds out the same and runs alone), or when
// this start has been handed over (`handed_over` holds its exit code).
GApplication* register_first_instance(int argc, char** argv, int& handed_over) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return nullptr;
    const bool activated = activated_running_instance(bus);
    g_object_unref(bus);  // the process keeps its shared connection; the module uses it too
    if (activated) {
        handed_over = 0;
        return nullptr;
    }
    GApplication* application =
        g_application_new(pindrel::build_config::identifier, G_APPLICATION_HANDLES_COMMAND_LINE);
    if (!g_application_register(application, nullptr, nullptr)) {
        g_object_unref(application);
        return nullptr;
    }
    if (!g_application_get_is_remote(application)) return application;
    // Another start took the name since the call above: hand the command line over, and wait
    // until the first instance has handled it.
    handed_over = g_application_run(application, argc, argv);
    g_object_unref(application);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    pindrel::platform::mark_start_step("launcher");
    int handed_over = -1;
    GApplication* first = register_first_instance(argc, argv, handed_over);
    if (handed_over >= 0) return handed_over;
    pindrel::platform::mark_start_step("instance");
    const auto path = module_path();
    if (path.empty()) {
        std::fprintf(stderr, "pindrel: cannot tell where this program is installed\n");
        return 1;
    }
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "pindrel: cannot load %s: %s\n", path.c_str(), dlerror());
        return 1;
    }
    pindrel::platform::mark_start_step("module");
    auto* run = reinterpret_cast<pindrel::AppModuleRun*>(dlsym(module, pindrel::app_module_entry));
    if (!run) {
        std::fprintf(stderr, "pindrel: %s has no %s\n", path.c_str(), pindrel::app_module_entry);
        return 1;
    }
    return run(argc, argv, first);
}
