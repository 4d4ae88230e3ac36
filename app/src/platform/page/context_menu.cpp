#include "platform/page/context_menu.hpp"

#include "platform/page/navigation.hpp"

namespace pindrel::platform {

bool keeps_context_menu_entry(ContextMenuEntry entry, const ContextMenuFacts& facts) {
    switch (entry) {
        case ContextMenuEntry::open_in_new_window:
        case ContextMenuEntry::inspect:
            return false;
        case ContextMenuEntry::download_link:
            return is_web_address(facts.link);
        case ContextMenuEntry::back:
            return facts.back_reachable;
        case ContextMenuEntry::forward:
            return facts.forward_reachable;
        case ContextMenuEntry::other:
            break;
    }
    return true;
}

bool opens_in_browser(std::string_view link) {
    return is_web_address(link) || link.starts_with("mailto:");
}

}  // namespace pindrel::platform
