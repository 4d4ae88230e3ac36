#pragma once

#include <string_view>

namespace pindrel::platform {

// The entries of a page's context menu that the window judges, as the engines name them in their
// own ways; everything else (editing, spelling, copying) is the engine's and stays.
enum class ContextMenuEntry {
    open_in_new_window,  // a link, image, frame or media in a second window it never opens
    inspect,             // the web inspector
    download_link,       // the linked file into the download folder
    back,
    forward,
    other,
};

// What the menu is opened over.
struct ContextMenuFacts {
    bool back_reachable = false;     // Back would stay on the web
    bool forward_reachable = false;  // and Forward
    std::string_view link;           // the link under the pointer; "" when there is none
};

// Whether the window keeps an engine's entry: no second window, no inspector, no history into
// the local pages, and only what a web server sends goes to the download folder, never a file of
// this machine that a page links to.
bool keeps_context_menu_entry(ContextMenuEntry entry, const ContextMenuFacts& facts);

// An address the desktop's browser or mail program opens from the context menu, which then
// offers "Open link in browser" for it.
bool opens_in_browser(std::string_view link);

inline constexpr char copy_link_label[] = "Copy link address";
inline constexpr char open_in_browser_label[] = "Open link in browser";

}  // namespace pindrel::platform
