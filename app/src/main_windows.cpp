#include "assembly/app.hpp"
#include "assembly/packaged_context.hpp"
#include "common/build_config.hpp"
#include "platform/win32/single_instance.hpp"
#include "platform/win32/win32_backend.hpp"

int main() {
    // The instance first: a later start hands over before it makes a window, starts COM or
    // looks for the web view.
    auto instance =
        pindrel::platform::win32::SingleInstance::claim(pindrel::build_config::identifier);
    if (instance && !*instance) return 0;
    return pindrel::run_pindrel(pindrel::platform::win32::make_win32_backend(std::move(instance)),
                                pindrel::make_packaged_context);
}
