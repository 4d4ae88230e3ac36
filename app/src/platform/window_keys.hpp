#pragma once

#include <string_view>

namespace pindrel::platform {

// The keys a window answers itself, before its page sees them, as every browser window does.
enum class Key { plus, equal, minus, zero, r, f5, w, q, p, left, right, other };

struct KeyPress {
    Key key = Key::other;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

enum class WindowCommand {
    none,  // the page has the key
    zoom_in,
    zoom_out,
    zoom_reset,
    reload,
    reload_bypassing_cache,
    close,  // as the window's close button
    quit,   // as the tray's "Quit Pindrel"
    print,
    back,
    forward,
};

WindowCommand command_for(const KeyPress& press);

// The page zoom a window allows, and the steps its keys and Ctrl+scroll take between them.
inline constexpr double min_zoom = 0.3;
inline constexpr double max_zoom = 3.0;
double zoom_in(double level);
double zoom_out(double level);

// Back and forward keep to the web: an entry on the local page origin (the chooser, a page that
// stood in for one that failed) is never gone back to.
bool history_entry_reachable(std::string_view local_origin, std::string_view entry_url);

}  // namespace pindrel::platform
