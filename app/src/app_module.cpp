#include "app_module.hpp"

#include <exception>

#include "assembly/app.hpp"
#include "assembly/packaged_context.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/log.hpp"

extern "C" __attribute__((visibility("default"))) int pindrel_run_first_instance(
    int argc, char** argv, GApplication* registered, bool alone) {
    static_assert(sizeof(pindrel::app_module_entry) == sizeof("pindrel_run_first_instance"));
    // Nothing may be thrown across into the launcher.
    try {
        return pindrel::run_pindrel(
            pindrel::platform::gtk::make_gtk_backend(argc, argv, registered, alone),
            pindrel::make_packaged_context);
    } catch (const std::exception& error) {
        pindrel::platform::log("%s", error.what());
    } catch (...) {
        pindrel::platform::log("the application failed");
    }
    return pindrel::fatal_exit_code;
}
