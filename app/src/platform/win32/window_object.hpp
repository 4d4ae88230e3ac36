#pragma once

#include <windows.h>

namespace pindrel::platform::win32 {

// The object a window was made for (the last argument of CreateWindowExW): kept with the window
// as it is made, and found again for each later message. Null for messages before that.
template <class T>
T* window_object(HWND window, UINT message, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return reinterpret_cast<T*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace pindrel::platform::win32
