#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/page/badge.hpp"

namespace pindrel::platform {

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Where a window sits while it is not maximized, in desktop coordinates, and whether it is
// maximized. `size` is the page area's; `position` is the frame's top-left corner, nothing where
// the desktop does not tell windows where they are.
struct WindowGeometry {
    Size size;
    std::optional<Point> position;
    bool maximized = false;
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// Which pages a window is for: `web` shows web pages (the workspace, its sign-in pages) and the
// local pages; `local_only` keeps to the application's own pages and opens links elsewhere in
// the default browser.
enum class PageScope { web, local_only };

// What a window is made from. `url` is either a packaged page ("index.html", served on the
// local page origin) or an absolute address.
struct WindowSpec {
    std::string label;
    std::string title;
    std::string url;
    Size inner_size;
    Size min_inner_size;
    bool centered = true;
    bool visible = true;
    bool resizable = true;
    bool focus = true;
    PageScope pages = PageScope::web;
};

// `geometry_changed`: the user moved, resized, maximized or restored the window;
// `zoom_changed`: the user zoomed its page; `quit_requested`: the user asked, from the window,
// to quit the application (Ctrl+Q).
enum class WindowEventKind {
    close_requested,
    destroyed,
    geometry_changed,
    zoom_changed,
    quit_requested,
};

struct WindowEvent {
    WindowEventKind kind;
    bool vetoed = false;
    // Only a close request can be vetoed: the window then stays open.
    void veto() { vetoed = true; }
};

// A question put to the user over a window, answered with one of two buttons.
struct Question {
    std::string title;
    std::string text;    // what is asked, naming who asks
    std::string detail;  // a second line, smaller
    std::string yes;     // the button that allows
    std::string no;      // the button that refuses
    friend bool operator==(const Question&, const Question&) = default;
};

// `none`: closed without a button, or taken down (the window's page changed, the window went).
enum class QuestionAnswer { yes, no, none };
using QuestionAnswered = std::function<void(QuestionAnswer)>;

// A top-level window hosting a web view. Every operation runs on the main thread; each may fail
// and says so, and callers that treat a step as best-effort ignore the answer.
class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    // Shows the window minimized: in the task list or dock, not on the screen.
    virtual Result<void> minimize() = 0;
    // Brings the window to the front with the keyboard focus. `activation_token` is what the
    // desktop gave the request the user made (a startup id, a Wayland activation token, or
    // empty): desktops that prevent focus stealing let the window take the focus with it.
    virtual Result<void> focus(std::string_view activation_token) = 0;
    // Asks the window to close exactly as its close box would; listeners may veto.
    virtual Result<void> close() = 0;
    virtual Result<void> navigate(std::string_view url) = 0;
    virtual Result<bool> is_visible() const = 0;
    virtual Result<bool> is_minimized() const = 0;
    virtual Result<WindowGeometry> geometry() const = 0;
    // Before the window is first shown: its size, its position (centred when there is none) and
    // maximized or not. Raises no geometry_changed.
    virtual Result<void> set_geometry(const WindowGeometry& geometry) = 0;
    // The page's zoom level, 1 for 100 %.
    virtual Result<double> zoom() const = 0;
    // Raises no zoom_changed.
    virtual Result<void> set_zoom(double level) = 0;
    // Shows the workspace's unread badge on the window's own button on the taskbar, where the
    // desktop gives windows one (Windows: the button's overlay icon, with the badge in words for
    // screen readers); no_badge takes it off. A button the taskbar has not made yet, or makes
    // again, gets the latest badge once it is there. Where the desktop shows the count for the
    // whole application instead (the Linux dock, which the tray tells), it does nothing.
    virtual Result<void> show_badge(const BadgeState& badge) = 0;
    // Shows `question` over this window, modal to it, and returns at once. `answered` runs once,
    // later, on the main thread. The question goes when the window's main frame commits another
    // page or the window goes (answered with `none`). A window that cannot ask (or already asks
    // something) fails, and `answered` never runs.
    virtual Result<void> ask(const Question& question, QuestionAnswered answered) {
        (void)question;
        (void)answered;
        return fail("this window cannot ask the user");
    }
};

// Startup ids and activation tokens, as desktops make them, are short printable ASCII. Anything
// else (any peer on the session bus may send megabytes) is not passed on: an X server refuses an
// over-long property, and the toolkit ends the program on that error.
inline constexpr std::size_t max_activation_token_bytes = 1024;
inline bool usable_activation_token(std::string_view token) {
    if (token.empty() || token.size() > max_activation_token_bytes) return false;
    for (const char c : token)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

// Shows, unminimizes and focuses `window` for a request of the user's (see Window::focus); each
// step's failure is ignored.
inline void bring_to_front(Window& window, std::string_view activation_token) {
    (void)window.show();
    (void)window.unminimize();
    (void)window.focus(activation_token);
}

using WindowEventSink = std::function<void(Window&, WindowEvent&)>;

}  // namespace pindrel::platform
