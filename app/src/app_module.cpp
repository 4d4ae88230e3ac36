/*
 * Exports the C entry point through which the launcher starts the application, passing what it
 * found on the session bus to the GTK backend.
 */
#include "app_module.hpp"

#include "assembly/app.hpp"
#include "assembly/packaged_context.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/guarded.hpp"

extern "C" __attribute__((visibility("default"))) int pindrel_run_first_instance(
    int argc, char** argv, GApplication* registered, pindrel::BusName name, const char* why) {
    // Compares the sizes, terminating null included, so renaming the entry to another length stops
    // the build.
    static_assert(sizeof(pindrel::app_module_entry) == sizeof("pindrel_run_first_instance"));
    // Nothing may be thrown across into the launcher.
    return pindrel::platform::guarded("the application", pindrel::fatal_exit_code, [&] {
        return pindrel::run_pindrel(
            pindrel::platform::gtk::make_gtk_backend(argc, argv, registered, name, why ? why : ""),
            pindrel::make_packaged_context);
    });
}
