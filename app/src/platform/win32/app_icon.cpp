/*
 * Loads the executable's own icon at the system's size; LR_SHARED makes repeated calls return the
 * same handle instead of new copies.
 */
#include "platform/win32/app_icon.hpp"

#include <windows.h>

namespace pindrel::platform::win32 {

void* application_icon() {
    int width = ::GetSystemMetrics(SM_CXICON);
    int height = ::GetSystemMetrics(SM_CYICON);
    if (width <= 0 || height <= 0) width = height = 32;
    return ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, width,
                        height, LR_SHARED);
}

}  // namespace pindrel::platform::win32
