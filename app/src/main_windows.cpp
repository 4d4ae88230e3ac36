#include "assembly/app.hpp"
#include "assembly/packaged_context.hpp"
#include "platform/win32/win32_backend.hpp"

int main() {
    return pindrel::run_pindrel(pindrel::platform::win32::make_win32_backend(),
                                pindrel::make_packaged_context);
}
