#pragma once

#include <windows.h>
// After windows.h:
#include <shobjidl.h>

#include "platform/error.hpp"
#include "platform/page/badge.hpp"
#include "platform/win32/com.hpp"
#include "platform/win32/frame_window.hpp"

namespace pindrel::platform::win32 {

// A window's button on the taskbar as far as the application marks it: the unread badge as the
// button's overlay icon (ITaskbarList3), drawn at the small icon's size for the window's DPI,
// with the badge in words for screen readers. The taskbar takes an overlay only once it has
// announced the button with the registered message "TaskbarButtonCreated"; it announces it
// again for a button it makes again (the window shown after it was hidden, Explorer
// restarted), which starts without an overlay. Until then the badge waits. Main thread, with
// COM initialised on it.
class TaskbarButton {
  public:
    explicit TaskbarButton(HWND window);
    TaskbarButton(const TaskbarButton&) = delete;
    TaskbarButton& operator=(const TaskbarButton&) = delete;

    // The message the taskbar announces a window's button with.
    static UINT created_message();

    // The badge the window wants on its button: put there now when the button has been
    // announced, else at its announcement. An error when the taskbar refused it; it is wanted
    // still, and tried again at the next announcement.
    Result<void> show(const BadgeState& badge);
    // The taskbar announced the button.
    void announced();
    // The window's DPI changed to `dpi`: the overlay is drawn again at its new size.
    void dpi_changed(UINT dpi);

    const TaskbarOverlay& overlay() const { return m_overlay; }

  private:
    Result<void> apply(UINT dpi);

    HWND m_window;
    ComPtr<ITaskbarList3> m_list;  // made at the first overlay, kept for the window's life
    bool m_announced = false;
    TaskbarOverlay m_overlay;
};

}  // namespace pindrel::platform::win32
