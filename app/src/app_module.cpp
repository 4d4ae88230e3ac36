#include "app_module.hpp"

#include <cstdio>
#include <exception>

#include "lib/app.hpp"
#include "lib/packaged_context.hpp"
#include "platform/gtk/gtk_backend.hpp"

extern "C" __attribute__((visibility("default"))) int pindrel_run_first_instance(
    int argc, char** argv, GApplication* registered, bool alone) {
    static_assert(sizeof(pindrel::app_module_entry) == sizeof("pindrel_run_first_instance"));
    // Nothing may be thrown across into the launcher.
    try {
        return pindrel::run_pindrel(
            pindrel::platform::gtk::make_gtk_backend(argc, argv, registered, alone),
            pindrel::make_packaged_context);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pindrel: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "pindrel: the application failed\n");
    }
    return pindrel::fatal_exit_code;
}
