#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "platform/page/context_menu.hpp"

namespace pindrel::platform::gtk {

// What the page's context menu offers besides the engine's own entries.
struct ContextMenuFacts {
    bool back_reachable = false;     // Back would stay on the web
    bool forward_reachable = false;  // and Forward
    // The link under the pointer; "" when there is none.
    std::string_view link;
    // Each activated with the link as its string parameter.
    GAction* copy_link = nullptr;
    GAction* open_in_browser = nullptr;
};

// Drops the engine's entries that make no sense in this window (a second window it never opens,
// the web inspector, history into the local pages); "Copy link address" takes the place of the
// engine's own, followed by "Open link in browser" for a link the browser opens. Editing,
// spelling and downloads into the download folder stay.
void trim_context_menu(WebKitContextMenu* menu, const ContextMenuFacts& facts);

}  // namespace pindrel::platform::gtk
