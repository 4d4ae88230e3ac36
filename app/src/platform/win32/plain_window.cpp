/*
 * Implements a frame window that draws a text notice, optionally with a button below it, where a
 * page would be. Creation builds the frame first and then the button, since the button needs the
 * frame's native handle. After that the page_ overrides react to resizing, focus, DPI changes,
 * commands and raw messages. Painting and the button share one cached font, and both are laid out
 * from the middle of the client area. Address and zoom are only recorded, as there is no page to
 * apply them to.
 */
#include "platform/win32/plain_window.hpp"

#include <windows.h>

#include <algorithm>
#include <cmath>

#include "platform/win32/wide.hpp"

namespace pindrel::platform::win32 {
namespace {

// Given to the button as its child identifier and compared in page_message when WM_COMMAND
// arrives.
constexpr int button_id = 1;

// Converts a length at 100% scale to pixels, rounding to nearest: 24 at a factor of 1.25 gives 30.
int scaled(int length, double factor) {
    return static_cast<int>(std::lround(length * factor));
}

}  // namespace

Result<std::shared_ptr<PlainWindow>> PlainWindow::create(const WindowSpec& spec,
                                                         WindowEventSink events, void* icon,
                                                         PlainWindowNotice notice) {
    std::shared_ptr<PlainWindow> self(new PlainWindow);
    self->m_address = spec.url;
    // The text has to be converted before the next line moves the notice away.
    self->m_notice_text = to_wide(notice.text);
    self->m_notice = std::move(notice);
    if (auto made = self->create_frame(spec, std::move(events), icon); !made)
        return std::unexpected(made.error());
    HWND window = static_cast<HWND>(self->native());
    if (!self->m_notice.action_label.empty()) {
        // Created with no size; place_button gives it its bounds. If creation fails, the window is
        // still returned, showing the notice alone.
        HWND button =
            ::CreateWindowExW(0, L"BUTTON", to_wide(self->m_notice.action_label).c_str(),
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0,
                              window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(button_id)),
                              ::GetModuleHandleW(nullptr), nullptr);
        self->m_button = button;
        // message_font sends the font to the button only when it makes a new one. If a font is
        // already cached, this message is what delivers it.
        if (button) {
            ::SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(self->message_font()),
                           TRUE);
            self->place_button();
        }
    }
    return self;
}

PlainWindow::~PlainWindow() {
    if (m_font) ::DeleteObject(static_cast<HFONT>(m_font));
}

// The system's message font at the window's DPI, made again when the DPI changes.
void* PlainWindow::message_font() {
    HWND window = static_cast<HWND>(native());
    if (!window) return m_font;
    const UINT dpi = ::GetDpiForWindow(window);
    if (m_font && dpi == m_font_dpi) return m_font;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // The metrics come back already scaled for this DPI, so the font needs no scaling here. On
    // failure the previous font, possibly null, stays in use.
    if (!::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
        return m_font;
    HFONT font = ::CreateFontIndirectW(&metrics.lfMessageFont);
    if (!font) return m_font;
    if (m_font) ::DeleteObject(static_cast<HFONT>(m_font));
    m_font = font;
    m_font_dpi = dpi;
    if (m_button)
        ::SendMessageW(static_cast<HWND>(m_button), WM_SETFONT, reinterpret_cast<WPARAM>(font),
                       TRUE);
    return m_font;
}

// The button sits centred under the notice's text.
void PlainWindow::place_button() {
    if (!m_button || !native()) return;
    HWND window = static_cast<HWND>(native());
    RECT area{};
    ::GetClientRect(window, &area);
    // With an 800 by 600 client area at factor 1, the button is 220 by 32 with its corner at 290,
    // 324.
    const double factor = dpi_scale();
    const int width = scaled(220, factor);
    const int height = scaled(32, factor);
    ::SetWindowPos(static_cast<HWND>(m_button), nullptr, (area.right - width) / 2,
                   area.bottom / 2 + scaled(24, factor), width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

Result<void> PlainWindow::navigate(std::string_view url) {
    auto window = alive();
    if (!window) return std::unexpected(window.error());
    m_address = url;
    return {};
}

Result<void> PlainWindow::set_zoom(double level) {
    // This test comes first because std::clamp would let NaN through and turn an infinity into one
    // of the limits.
    if (!std::isfinite(level)) return fail("not a zoom level");
    m_zoom = std::clamp(level, min_zoom, max_zoom);
    return {};
}

void PlainWindow::page_resized() {
    place_button();
}

// The notice's button takes the keyboard: Space presses it.
bool PlainWindow::page_focus() {
    if (!m_button) return false;
    ::SetFocus(static_cast<HWND>(m_button));
    return true;
}

// Called for its side effect: if the DPI differs from the cached one, the font is remade and sent
// to the button.
void PlainWindow::page_dpi_changed() {
    (void)message_font();
}

bool PlainWindow::page_command(WindowCommand command) {
    switch (command) {
        case WindowCommand::zoom_in:
        case WindowCommand::zoom_out:
        case WindowCommand::zoom_reset:
            m_zoom = command == WindowCommand::zoom_in    ? zoom_in(m_zoom)
                     : command == WindowCommand::zoom_out ? zoom_out(m_zoom)
                                                          : 1.0;
            // Raised after m_zoom is updated, so a listener that reads zoom() gets the new level.
            // set_zoom raises no event itself.
            raise(WindowEventKind::zoom_changed);
            return true;
        // Reloading, printing and history need a page.
        default:
            return false;
    }
}

bool PlainWindow::page_message(unsigned message, std::uintptr_t wparam, std::intptr_t,
                               std::intptr_t& result) {
    switch (message) {
        case WM_COMMAND:
            // The low word of wparam is the control's identifier and the high word its
            // notification code. Without an action the click is reported as unhandled.
            if (LOWORD(wparam) == button_id && HIWORD(wparam) == BN_CLICKED && m_notice.action) {
                m_notice.action();
                result = 0;
                return true;
            }
            return false;
        case WM_PAINT:
            // WM_PAINT must reach BeginPaint, which marks the area as drawn; otherwise Windows
            // would keep sending the message.
            paint();
            result = 0;
            return true;
        default:
            return false;
    }
}

void PlainWindow::paint() {
    HWND window = static_cast<HWND>(native());
    PAINTSTRUCT paint{};
    HDC context = ::BeginPaint(window, &paint);
    RECT area{};
    ::GetClientRect(window, &area);
    HGDIOBJ previous = ::SelectObject(context, static_cast<HFONT>(message_font()));
    ::SetBkMode(context, TRANSPARENT);
    ::SetTextColor(context, ::GetSysColor(COLOR_WINDOWTEXT));
    // The text ends just above the middle, where the button starts below it.
    const int margin = scaled(24, dpi_scale());
    // DT_CALCRECT draws nothing: it wraps the text to the width between the margins and changes
    // this rectangle to the measured size. The rectangle is therefore set again before the real
    // drawing.
    RECT text{area.left + margin, area.top, area.right - margin, area.bottom};
    ::DrawTextW(context, m_notice_text.c_str(), -1, &text, DT_CALCRECT | DT_CENTER | DT_WORDBREAK);
    const int height = text.bottom - text.top;
    // With a client height of 600, a margin of 24 and text 40 high, the top is 300 - 40 - 12 =
    // 248, so the text ends 12 pixels above the middle. Text too tall for the upper half starts at
    // the top edge and is clipped at the middle.
    text = {area.left + margin, std::max(area.top, area.bottom / 2 - height - margin / 2),
            area.right - margin, area.bottom / 2};
    ::DrawTextW(context, m_notice_text.c_str(), -1, &text, DT_CENTER | DT_WORDBREAK);
    // The cached font must not stay selected in the context, since message_font or the destructor
    // deletes it later.
    if (previous) ::SelectObject(context, previous);
    ::EndPaint(window, &paint);
}

}  // namespace pindrel::platform::win32
