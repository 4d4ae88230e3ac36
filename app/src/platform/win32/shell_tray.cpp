/*
 * Puts an icon in the notification area and turns what the shell reports about it into callbacks,
 * a menu and balloon clicks. The shell posts its events to a hidden window; receive() finds the
 * tray object behind that window, unpacks the event and passes it to handle(). Changes go the
 * other way through Shell_NotifyIconW, which knows the icon by window handle and id. The icon
 * therefore has to be added before it can be changed, and removed before its window is destroyed.
 */
#include "platform/win32/shell_tray.hpp"

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <utility>
#include <vector>

#include "platform/guarded.hpp"
#include "platform/win32/icon_pixels.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/window_object.hpp"

namespace pindrel::platform::win32 {
namespace {

// Chosen from the WM_APP range, which the system leaves to applications, so it cannot be mistaken
// for a system message.
constexpr UINT tray_message = WM_APP + 1;
constexpr UINT icon_id = 1;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return ShellTray::receive(window, message, wparam, lparam);
}

// Window and id together name the icon to the shell, so adding, changing and deleting must all
// start from here. The flags are left at zero: each caller sets those for the fields it fills.
NOTIFYICONDATAW icon_data(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = icon_id;
    return data;
}

// Copies UTF-8 text into one of the structure's fixed buffers, cut to fit.
template <std::size_t N>
void copy_text(wchar_t (&field)[N], const std::string& text) {
    const std::wstring wide = to_wide(text);
    // wcsncpy writes no terminator when the text fills the space, hence the explicit null. The
    // 128-unit szTip holds at most 127 units of text.
    std::wcsncpy(field, wide.c_str(), N - 1);
    field[N - 1] = L'\0';
}

}  // namespace

// The new badge is recorded only after the shell has accepted it. On a failure the old badge and
// its icon stay in place, and the same call made again is a real new attempt.
Result<void> ShellTray::set_badge(const BadgeState& badge) {
    if (badge == m_badge) return {};
    OwnedIcon drawn;
    if (badge != no_badge && m_icon) {
        auto pixels = icon_pixels(static_cast<HICON>(m_icon));
        if (!pixels) return fail("the tray icon's pixels cannot be read");
        drawn = icon_from_pixels(draw_badge(*pixels, badge));
        if (!drawn) return system_error(::GetLastError());
    }
    NOTIFYICONDATAW data = icon_data(static_cast<HWND>(m_window));
    data.uFlags = NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    // Nothing was drawn when the badge is cleared or there is no base icon, so the application's
    // own icon is used.
    data.hIcon = drawn ? drawn.get() : static_cast<HICON>(m_icon);
    copy_text(data.szTip, badge_tooltip(m_tooltip, badge));
    if (!::Shell_NotifyIconW(NIM_MODIFY, &data))
        return fail("cannot change the notification-area icon");
    // The earlier drawing is let go only now, when the shell no longer has to show it.
    m_badged_icon = std::move(drawn);
    m_badge = badge;
    return {};
}

// Builds in the order class, window, icon, version. The members record how far it got, so an early
// return leaves the destructor to undo just the finished steps.
Result<std::shared_ptr<ShellTray>> ShellTray::create(const TraySpec& spec, void* icon) {
    std::shared_ptr<ShellTray> self(new ShellTray);
    self->m_menu = TrayMenu::create(spec.menu, spec.on_menu);
    self->m_on_icon = spec.on_icon;
    self->m_tooltip = spec.tooltip;
    self->m_icon = icon;
    // One class per tray object: its name carries the object's address.
    wchar_t name[64];
    std::swprintf(name, 64, L"PindrelTray-%p", static_cast<void*>(self.get()));
    self->m_class = name;
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = self->m_class.c_str();
    if (!::RegisterClassExW(&type)) return system_error(::GetLastError());
    // The object's address goes along as the creation parameter, which lets a plain function serve
    // as window procedure and still reach its object. The window has no size and is not made
    // visible.
    HWND window = ::CreateWindowExW(0, self->m_class.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, type.hInstance, self.get());
    if (!window) return system_error(::GetLastError());
    self->m_window = window;

    NOTIFYICONDATAW data = icon_data(window);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = tray_message;
    data.hIcon = static_cast<HICON>(icon);
    copy_text(data.szTip, spec.tooltip);
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) return fail("cannot add the notification-area icon");
    self->m_added = true;
    // The version applies to an icon that exists already, so it follows NIM_ADD. receive() relies
    // on it for the way event and position are packed.
    data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    return self;
}

// The icon goes first because it is named by the window, and the class last because it cannot be
// unregistered while a window of it exists.
ShellTray::~ShellTray() {
    if (m_added) {
        NOTIFYICONDATAW data = icon_data(static_cast<HWND>(m_window));
        ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (m_window) ::DestroyWindow(static_cast<HWND>(m_window));
    if (!m_class.empty()) ::UnregisterClassW(m_class.c_str(), ::GetModuleHandleW(nullptr));
}

Result<void> ShellTray::show(const Notice& notice) {
    NOTIFYICONDATAW data = icon_data(static_cast<HWND>(m_window));
    // Only the balloon fields are flagged, so icon and tooltip stay as they are. Long text is cut:
    // szInfo holds 256 units, so a body of 300 shows its first 255.
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    copy_text(data.szInfoTitle, notice.title);
    copy_text(data.szInfo, notice.body);
    // One balloon at a time: a click belongs to the latest.
    m_on_balloon_click = notice.on_click;
    if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) return fail("cannot show the notice");
    return {};
}

std::intptr_t ShellTray::receive(void* handle, unsigned message, std::uintptr_t wparam,
                                 std::intptr_t lparam) noexcept {
    HWND window = static_cast<HWND>(handle);
    auto* self = window_object<ShellTray>(window, message, lparam);
    if (message != tray_message) return ::DefWindowProcW(window, message, wparam, lparam);
    if (!self) return 0;
    guarded("handling a tray event", [&] {
        // Version 4: the event in the low word, the pointer's position in wparam.
        self->handle(LOWORD(lparam), static_cast<short>(LOWORD(wparam)),
                     static_cast<short>(HIWORD(wparam)));
    });
    return 0;
}

void ShellTray::handle(unsigned event, int x, int y) {
    switch (event) {
        case WM_LBUTTONUP:
            // The callback runs before the menu opens, because open_menu() does not return until
            // the menu is closed.
            if (m_on_icon) m_on_icon({TrayEventKind::click, MouseButton::left});
            open_menu(x, y);
            return;
        case WM_RBUTTONUP:
            if (m_on_icon) m_on_icon({TrayEventKind::click, MouseButton::right});
            open_menu(x, y);
            return;
        case WM_LBUTTONDBLCLK:
            if (m_on_icon) m_on_icon({TrayEventKind::double_click, MouseButton::left});
            return;
        // The handler is taken out before it runs, so it runs once per notice, and a notice shown
        // from inside it keeps its own handler.
        case NIN_BALLOONUSERCLICK:
            // Also for a balloon that timed out into the notification centre, where the user
            // may click it later: the click does what the latest notice promised.
            if (auto click = std::exchange(m_on_balloon_click, nullptr)) click({});
            return;
        default:
            return;
    }
}

// Builds a new menu at each opening, which is how changed texts and states come to show. The entry
// numbers serve as command ids and lead back to the entry that was chosen.
void ShellTray::open_menu(int x, int y) {
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return;
    for (const auto& [number, entry] : m_menu->entries()) {
        if (entry.separator) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            ::AppendMenuW(menu, MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED),
                          static_cast<UINT_PTR>(number), to_wide(entry.text).c_str());
        }
    }
    HWND window = static_cast<HWND>(m_window);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(window);
    // The choice comes back as the return value instead of a WM_COMMAND message. The empty message
    // posted next makes the window's thread handle one more message, which the system needs for
    // the menu to open properly the next time.
    const int chosen = static_cast<int>(::TrackPopupMenuEx(
        menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, x, y, window, nullptr));
    ::PostMessageW(window, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
    // Zero means that the menu was closed without a choice or could not be shown, so entry numbers
    // have to be positive.
    if (chosen > 0) m_menu->click(chosen);
}

}  // namespace pindrel::platform::win32
