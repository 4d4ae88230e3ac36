/*
 * Keeps a badge on a window's taskbar button. The wanted badge and whether it is shown are stored
 * apart, so a badge can be wanted before the taskbar has announced the button, or after it refused
 * one. show(), announced() and dpi_changed() decide whether there is work to do, and apply() does
 * it.
 */
#include "platform/win32/taskbar_button.hpp"

#include <cstdio>
#include <string>

#include "platform/log.hpp"
#include "platform/win32/icon_pixels.hpp"
#include "platform/win32/wide.hpp"

namespace pindrel::platform::win32 {
namespace {

// Adds the code as eight hex digits, so E_FAIL ends the text with (0x80004005).
Result<void> com_failure(const char* what, HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(result));
    return fail(std::string(what) + " (0x" + code + ")", static_cast<int>(result));
}

}  // namespace

UINT TaskbarButton::created_message() {
    static const UINT message = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

TaskbarButton::TaskbarButton(HWND window) : m_window(window) {
    // Explorer runs with less privilege than an elevated Pindrel: without this its announcement
    // would never arrive.
    ::ChangeWindowMessageFilterEx(window, created_message(), MSGFLT_ALLOW, nullptr);
}

Result<void> TaskbarButton::show(const BadgeState& badge) {
    // The same badge needs no work when it is on the button or still has to wait. After a failed
    // attempt it is neither, so the call tries again.
    if (badge == m_overlay.badge && (m_overlay.shown || !m_announced)) return {};
    m_overlay = {badge, false};
    if (!m_announced) return {};
    return apply(::GetDpiForWindow(m_window));
}

void TaskbarButton::announced() {
    m_announced = true;
    // The new button carries no overlay yet.
    m_overlay.shown = m_overlay.badge == no_badge;
    if (m_overlay.shown) return;
    if (auto applied = apply(::GetDpiForWindow(m_window)); !applied)
        platform::log("the taskbar button shows no badge: %s", applied.error().message.c_str());
}

void TaskbarButton::dpi_changed(UINT dpi) {
    // A badge that is still waiting needs nothing here: announced() asks for the window's DPI at
    // that time.
    if (!m_announced || !m_overlay.shown || m_overlay.badge == no_badge) return;
    if (auto applied = apply(dpi); !applied)
        platform::log("the taskbar button's badge is not redrawn: %s",
                      applied.error().message.c_str());
}

Result<void> TaskbarButton::apply(UINT dpi) {
    // Cleared first, so each early return below leaves the badge marked as not shown.
    m_overlay.shown = false;
    if (!m_list) {
        ComPtr<ITaskbarList3> list;
        const HRESULT made =
            ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                               reinterpret_cast<void**>(list.put()));
        if (FAILED(made) || !list) return com_failure("no taskbar list", made);
        if (const HRESULT ready = list->HrInit(); FAILED(ready))
            return com_failure("the taskbar list cannot start", ready);
        // Kept only after HrInit succeeded; otherwise the next call starts with a new object.
        m_list = std::move(list);
    }
    OwnedIcon icon;
    // For no badge the icon stays null, which tells the taskbar to remove the overlay.
    if (m_overlay.badge != no_badge) {
        // The small icon's size: 16 pixels at 96 dpi.
        const int size = ::GetSystemMetricsForDpi(SM_CXSMICON, dpi ? dpi : USER_DEFAULT_SCREEN_DPI);
        icon = icon_from_pixels(draw_badge_alone(size > 0 ? size : 16, m_overlay.badge));
        if (!icon) return system_error(::GetLastError());
    }
    // The taskbar keeps a copy of the icon: ours goes at once.
    const HRESULT set = m_list->SetOverlayIcon(m_window, icon.get(),
                                               to_wide(badge_description(m_overlay.badge)).c_str());
    if (FAILED(set)) return com_failure("the taskbar refused the badge", set);
    m_overlay.shown = true;
    return {};
}

}  // namespace pindrel::platform::win32
