/*
 * Runs a top-level window: creates it, carries out requests such as show, hide and close, and
 * turns Windows messages into events for one listener and calls to the page hooks. Messages arrive
 * in `receive`, which finds the object, keeps it alive and passes them to `handle`. `m_window` is
 * the shared sign of life: it is set once creation has succeeded and cleared on WM_DESTROY, and
 * requests check it through `alive` first. Showing is deferred by a posted message, and several
 * flags make sure that the first show uses the right state and that state changes are reported
 * once.
 */
#include "platform/win32/frame_window.hpp"

#include <windows.h>

#include <algorithm>
#include <cmath>

#include "platform/guarded.hpp"
#include "platform/win32/taskbar_button.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/window_object.hpp"

namespace pindrel::platform::win32 {
namespace {

constexpr wchar_t window_class[] = L"Pindrel.Window";
constexpr UINT show_pending_message = WM_APP + 3;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return FrameWindow::receive(window, message, wparam, lparam);
}

// Registers the class on the first call only and gives the same result, success or failure, from
// then on. The first caller's icon becomes the class icon; `create_frame` sets each window's own.
Result<void> register_class(HICON icon) {
    static const Result<void> registered = [icon]() -> Result<void> {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.style = CS_HREDRAW | CS_VREDRAW;
        type.lpfnWndProc = window_procedure;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.hIcon = icon;
        type.hIconSm = icon;
        type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // Windows expects a system color index plus one here, so that zero can mean no background.
        type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        type.lpszClassName = window_class;
        if (!::RegisterClassExW(&type)) return system_error(::GetLastError());
        return {};
    }();
    return registered;
}

// Sizes are given at 96 dpi, as web pages count pixels; the window has its monitor's.
double scale(HWND window) {
    const UINT dpi = ::GetDpiForWindow(window);
    // 144 dpi gives 1.5. Windows answers 0 for a window that is not valid, which counts as
    // unscaled.
    return dpi ? dpi / 96.0 : 1.0;
}

int scaled(int length, double factor) {
    // Rounds to the nearest pixel, halves away from zero: 801 at 1.5 is 1201.5 and becomes 1202.
    return static_cast<int>(std::lround(length * factor));
}

// The frame around a page area of `width` x `height` device pixels.
RECT frame_for(HWND window, int width, int height) {
    // The page area starts at 0,0, so the frame's left and top edges usually come out negative;
    // callers use only the differences between the edges.
    RECT frame{0, 0, width, height};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
    // Styles are read from the window itself, so a window that cannot be resized gets the borders
    // it really has.
    const auto extended = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
    ::AdjustWindowRectExForDpi(&frame, style, FALSE, extended, ::GetDpiForWindow(window));
    return frame;
}

// The part of the monitor that the taskbar leaves free, in screen coordinates. A window on no
// monitor gets the primary one.
RECT work_area(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    return monitor.rcWork;
}

Key key_of(WPARAM key) {
    switch (key) {
        case VK_ADD:
            return Key::plus;
        case VK_OEM_PLUS:
            return Key::equal;  // the "=" key, "+" with Shift
        case VK_OEM_MINUS:
        case VK_SUBTRACT:
            return Key::minus;
        case '0':
        case VK_NUMPAD0:
            return Key::zero;
        case 'R':
            return Key::r;
        case VK_F5:
            return Key::f5;
        case 'W':
            return Key::w;
        case 'Q':
            return Key::q;
        case 'P':
            return Key::p;
        case VK_LEFT:
            return Key::left;
        case VK_RIGHT:
            return Key::right;
        default:
            return Key::other;
    }
}

// The top bit of the 16 means down; the lowest is only the toggle state. GetKeyState answers for
// the moment of the message being handled, not for the present.
bool held(int key) {
    return (::GetKeyState(key) & 0x8000) != 0;
}

}  // namespace

Result<void> FrameWindow::create_frame(const WindowSpec& spec, WindowEventSink events, void* icon) {
    if (auto registered = register_class(static_cast<HICON>(icon)); !registered) return registered;
    m_label = spec.label;
    m_events = std::move(events);
    // Set before the sizing below, which raises the requested size to this minimum.
    m_min_width = spec.min_inner_size.width;
    m_min_height = spec.min_inner_size.height;
    DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // Without the sizing border and the maximize button the user cannot change the size. This is
    // decided before creation because `frame_for` measures the border from the window's style.
    if (!spec.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    // Made hidden at no size, then sized for the monitor it is on.
    HWND window =
        ::CreateWindowExW(0, window_class, to_wide(spec.title).c_str(), style, CW_USEDEFAULT,
                          CW_USEDEFAULT, 0, 0, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (!window) return system_error(::GetLastError());
    // Still null while CreateWindowExW runs, so `receive` leaves the messages sent during creation
    // to Windows and no hook or event fires from them.
    m_window = window;
    m_taskbar = std::make_unique<TaskbarButton>(window);
    if (icon) {
        ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    (void)set_geometry({spec.inner_size, std::nullopt, false});
    if (spec.visible) {
        // Shown once the code that made it has run: a window hidden right away (a start
        // minimized to the tray) never appears, not even for a frame.
        m_pending_show = true;
        // Kept for later: the posted message carries no data, and `handle` reads this when it
        // arrives.
        m_focus_when_shown = spec.focus;
        ::PostMessageW(window, show_pending_message, 0, 0);
    }
    return {};
}

FrameWindow::FrameWindow() = default;

FrameWindow::~FrameWindow() {
    if (m_window) {
        // Gone without a close: no listener hears of it.
        m_events = nullptr;
        ::DestroyWindow(static_cast<HWND>(m_window));
    }
}

double FrameWindow::dpi_scale() const {
    return m_window ? scale(static_cast<HWND>(m_window)) : 1.0;
}

// The handle, or an error naming the window once it is destroyed or before it is created.
Result<void*> FrameWindow::alive() const {
    if (!m_window) return fail("the window " + m_label + " is closed");
    return m_window;
}

Result<void> FrameWindow::show() {
    auto window = alive();
    if (!window) return std::unexpected(window.error());
    // A show already queued is now settled; its message will find the flag cleared and do nothing.
    m_pending_show = false;
    // Only the first show applies the maximized state stored by `set_geometry`. Later ones use
    // SW_SHOW, which keeps the size and state the window has.
    const int command = m_shown_once       ? SW_SHOW
                        : m_show_maximized ? SW_SHOWMAXIMIZED
                                           : SW_SHOWNORMAL;
    // Set before ShowWindow, which sends WM_SIZE before it returns. A first show in the stored
    // state raises no event, because `m_was_maximized` already matches.
    m_shown_once = true;
    ::ShowWindow(static_cast<HWND>(*window), command);
    return {};
}

Result<void> FrameWindow::hide() {
    auto window = alive();
    if (!window) return std::unexpected(window.error());
    // Otherwise a show still in the queue would bring the window back after this call.
    m_pending_show = false;
    ::ShowWindow(static_cast<HWND>(*window), SW_HIDE);
    return {};
}

Result<void> FrameWindow::unminimize() {
    auto window = alive();
    if (!window) return std::unexpected(window.error());
    // Only when minimized: SW_RESTORE would also take a maximized window back to its normal size.
    if (::IsIconic(static_cast<HWND>(*window)))
        ::ShowWindow(static_cast<HWND>(*window), SW_RESTORE);
    return {};
}

Result<void> FrameWindow::minimize() {
    auto window = alive();
    if (!window) return std::unexpected(window.error());
    m_pending_show = false;
    // The window now has a state on screen, so a later `show` keeps that instead of applying the
    // first-show command.
    m_shown_once = true;
    ::ShowWindow(static_cast<HWND>(*window), SW_SHOWMINNOACTIVE);
    return {};
}

// Restores the window if minimized, since a minimized one would get the focus without being seen.
// The argument is not used.
Result<void> FrameWindow::focus(std::string_view) {
    auto window = alive();
    if (!window) return std::unexpected(window.error());
    HWND handle = static_cast<HWND>(*window);
    if (::IsIconic(handle)) ::ShowWindow(handle, SW_RESTORE);
    // Windows refuses the foreground to a process the user is not working with; the taskbar
    // button flashes instead.
    if (!::SetForegroundWindow(handle)) ::FlashWindow(handle, TRUE);
    return {};
}

Result<void> FrameWindow::show_badge(const BadgeState& badge) {
    // Also guards the next line: `m_taskbar` is dropped together with the window on WM_DESTROY.
    if (auto window = alive(); !window) return std::unexpected(window.error());
    return m_taskbar->show(badge);
}

TaskbarOverlay FrameWindow::taskbar_overlay() const {
    return m_taskbar ? m_taskbar->overlay() : TaskbarOverlay{};
}

// Takes the same way as the user's close button, so the listener can veto it. The message is
// handled before this returns, and success means only that it was sent: the window may still be
// open.
Result<void> FrameWindow::close() {
    auto window = alive();
    if (!window) return std::unexpected(window.error());
    ::SendMessageW(static_cast<HWND>(*window), WM_CLOSE, 0, 0);
    return {};
}

// A minimized window still counts as visible to Windows; only a hidden one gives false.
Result<bool> FrameWindow::is_visible() const {
    auto window = alive();
    if (!window) return std::unexpected(window.error());
    return ::IsWindowVisible(static_cast<HWND>(*window)) != FALSE;
}

Result<bool> FrameWindow::is_minimized() const {
    auto window = alive();
    if (!window) return std::unexpected(window.error());
    return ::IsIconic(static_cast<HWND>(*window)) != FALSE;
}

// Describes the restored window even while it is maximized or minimized. The size is that of the
// page area at 96 dpi; the position is the frame's corner in device pixels, the form
// `set_geometry` takes back.
Result<WindowGeometry> FrameWindow::geometry() const {
    auto window = alive();
    if (!window) return std::unexpected(window.error());
    HWND handle = static_cast<HWND>(*window);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!::GetWindowPlacement(handle, &placement)) return system_error(::GetLastError());
    // The restored frame, in coordinates of the work area of the window's monitor.
    RECT frame = placement.rcNormalPosition;
    // With a taskbar 40 pixels high along the top, a stored top of 100 means 140 on the screen;
    // the offset below adds that difference.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(handle, MONITOR_DEFAULTTOPRIMARY), &monitor);
    ::OffsetRect(&frame, monitor.rcWork.left - monitor.rcMonitor.left,
                 monitor.rcWork.top - monitor.rcMonitor.top);
    // An empty page area leaves just the borders and title bar. A frame 1222 wide with 22 of
    // border at a scale of 1.5 gives 1200 / 1.5 = 800.
    const RECT border = frame_for(handle, 0, 0);
    const double factor = scale(handle);
    WindowGeometry geometry;
    geometry.size = {static_cast<int>(std::lround(
                         (frame.right - frame.left - (border.right - border.left)) / factor)),
                     static_cast<int>(std::lround(
                         (frame.bottom - frame.top - (border.bottom - border.top)) / factor))};
    geometry.position = Point{frame.left, frame.top};
    // A minimized window that would come back maximized counts as maximized, so the state is not
    // lost by asking at that moment.
    geometry.maximized =
        ::IsZoomed(handle) || (::IsIconic(handle) && (placement.flags & WPF_RESTORETOMAXIMIZED));
    return geometry;
}

Result<void> FrameWindow::set_geometry(const WindowGeometry& geometry) {
    auto window = alive();
    if (!window) return std::unexpected(window.error());
    HWND handle = static_cast<HWND>(*window);
    const double factor = scale(handle);
    // The minimum applies to the page area, before scaling and before the frame is added.
    const RECT frame = frame_for(handle, scaled(std::max(geometry.size.width, m_min_width), factor),
                                 scaled(std::max(geometry.size.height, m_min_height), factor));
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int x = 0;
    int y = 0;
    if (geometry.position) {
        x = geometry.position->x;
        y = geometry.position->y;
    } else {
        // Centered in the work area: a frame 1220 wide in an area from 0 to 1920 starts at 350.
        // One wider than the area extends past both sides equally.
        const RECT area = work_area(handle);
        x = area.left + (area.right - area.left - width) / 2;
        y = area.top + (area.bottom - area.top - height) / 2;
    }
    ::SetWindowPos(handle, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // Only recorded: a window not shown yet applies it at its first `show`. The second flag takes
    // the same value so that WM_SIZE does not report this state as a change.
    m_show_maximized = geometry.maximized;
    m_was_maximized = geometry.maximized;
    return {};
}

// Does nothing without a listener, as during the destructor, which clears it so that destroying
// the window stays silent.
void FrameWindow::raise(WindowEventKind kind) {
    if (!m_events) return;
    WindowEvent event{kind};
    m_events(*this, event);
}

// Returns whether the key was used. On false, `handle` passes it to Windows, which keeps the
// system's own Alt combinations working.
bool FrameWindow::key_down(unsigned key) {
    const KeyPress press{key_of(key), held(VK_CONTROL), held(VK_SHIFT), held(VK_MENU)};
    const WindowCommand command = command_for(press);
    switch (command) {
        case WindowCommand::none:
            return false;
        case WindowCommand::close:
            (void)close();
            return true;
        case WindowCommand::quit:
            raise(WindowEventKind::quit_requested);
            return true;
        default:
            // Commands that concern the page rather than the window go to its hook, whose answer
            // decides whether the key was used.
            return page_command(command);
    }
}

std::intptr_t FrameWindow::handle(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    // Copied because WM_DESTROY clears `m_window` and still needs the handle afterwards.
    HWND window = static_cast<HWND>(m_window);
    // The page sees every message first and can settle it, so none of the cases below runs for a
    // message it claims.
    if (std::intptr_t result = 0; page_message(message, wparam, lparam, result)) return result;
    // Registered, so not a constant a case can name.
    if (message == TaskbarButton::created_message() && m_taskbar) {
        // Windows broadcasts this message when the taskbar is created, for instance after Explorer
        // restarts; the button is told so here.
        m_taskbar->announced();
        return 0;
    }
    switch (message) {
        case WM_CLOSE: {
            WindowEvent event{WindowEventKind::close_requested};
            if (m_events) m_events(*this, event);
            // Checked again because the listener may itself have destroyed the window during the
            // event.
            if (!event.vetoed && m_window) ::DestroyWindow(window);
            return 0;
        }
        // The page goes first, while the window still exists. The event comes last, when
        // `m_window` is null and the link to the object is cut, so a listener that calls back
        // finds the window closed.
        case WM_DESTROY:
            page_destroyed();
            m_taskbar.reset();  // its COM object goes on this thread, while COM is up
            m_window = nullptr;
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            raise(WindowEventKind::destroyed);
            return 0;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            const double factor = scale(window);
            const RECT frame =
                frame_for(window, scaled(m_min_width, factor), scaled(m_min_height, factor));
            // Windows wants the whole frame in device pixels, so the page's minimum is scaled and
            // the border added. It is worked out anew for each message and follows the monitor's
            // dpi.
            limits->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
            return 0;
        }
        // When the page takes the focus, default handling is skipped.
        case WM_SETFOCUS:
            if (page_focus()) return 0;
            break;
        case WM_DPICHANGED: {
            page_dpi_changed();
            if (m_taskbar) m_taskbar->dpi_changed(HIWORD(wparam));
            // Windows supplies a rectangle fitted to the new dpi. Using it as given keeps a window
            // being dragged between monitors from jumping back and changing scale again.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        // Sent once when the user lets go after moving or sizing, so one drag raises one event
        // instead of one for each step.
        case WM_EXITSIZEMOVE:
            raise(WindowEventKind::geometry_changed);
            return 0;
        case WM_MOVE:
            page_moved();
            return 0;
        case WM_SHOWWINDOW:
            // Breaks out rather than returning, so that Windows still does its own part of showing
            // or hiding.
            page_visible(wparam != FALSE);
            break;
        case WM_SIZE:
            page_resized();
            page_visible(wparam != SIZE_MINIMIZED && ::IsWindowVisible(window));
            // Maximizing or restoring by button involves no drag, so it is reported here, and only
            // when the state differs from the last one seen. Going from maximized to minimized and
            // back raises nothing: the minimized step is skipped and the flag is still true.
            if (wparam != SIZE_MINIMIZED && m_shown_once &&
                (wparam == SIZE_MAXIMIZED) != m_was_maximized) {
                m_was_maximized = wparam == SIZE_MAXIMIZED;
                raise(WindowEventKind::geometry_changed);
            }
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            if (key_down(static_cast<unsigned>(wparam))) return 0;
            break;
        // Posted by `create_frame`. By now `show`, `hide` or `minimize` may have cleared the flag,
        // and then the window is left as they put it.
        case show_pending_message:
            if (m_pending_show) {
                (void)show();
                if (m_focus_when_shown) (void)focus({});
            }
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

std::intptr_t FrameWindow::receive(void* handle, unsigned message, std::uintptr_t wparam,
                                   std::intptr_t lparam) noexcept {
    HWND window = static_cast<HWND>(handle);
    auto* self = window_object<FrameWindow>(window, message, lparam);
    // There is no object to ask before the link is made or after it is cut, and a null `m_window`
    // covers the rest of creation; Windows handles those messages alone.
    if (!self || !self->m_window) return ::DefWindowProcW(window, message, wparam, lparam);
    // Windows calls this function and it is noexcept, so an exception that escaped would end the
    // process.
    return guarded("handling a window message", std::intptr_t{0}, [&]() -> std::intptr_t {
        // A listener may let go of the window while it handles any message that raises an
        // event (a resize or move too), and the object must outlive that call.
        const std::shared_ptr<FrameWindow> keep = self->weak_from_this().lock();
        // During the destructor no shared owner is left and `keep` is empty; the object still
        // exists then, because DestroyWindow returns before the destructor ends.
        return self->handle(message, wparam, lparam);
    });
}

}  // namespace pindrel::platform::win32
