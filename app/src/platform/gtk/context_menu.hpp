#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace pindrel::platform::gtk {

// What the page's context menu offers besides the engine's own entries.
struct ContextMenuFacts {
    bool back_reachable = false;     // Back would stay on the web
    bool forward_reachable = false;  // and Forward
    // The link under the pointer, when it is one the browser can open; "" otherwise.
    std::string_view link_for_browser;
    // Activated with the link as its string parameter.
    GAction* open_in_browser = nullptr;
};

inline constexpr char open_in_browser_label[] = "Open link in browser";

// Drops the engine's entries that make no sense in this window (a second window it never opens,
// the web inspector, history into the local pages) and adds "Open link in browser" after "Copy
// Link Address". Editing, spelling and downloads into the download folder stay.
void trim_context_menu(WebKitContextMenu* menu, const ContextMenuFacts& facts);

// An address the desktop's browser or mail program opens from the context menu.
bool opens_in_browser(std::string_view link);

}  // namespace pindrel::platform::gtk
