/*
 * Edits the engine's context menu in place, in passes whose order matters. The first pass picks
 * the entries to go and notes where the replacement for the engine's copy-link entry belongs; then
 * the picked entries are removed, the window's own are inserted, and separators are tidied last,
 * against the final neighbours.
 */
#include "platform/gtk/webkit_context_menu.hpp"

#include <string>
#include <vector>

namespace pindrel::platform::gtk {
namespace {

// Actions without a case here, separators' included, come out as `other`, so the shared rule
// judges them all alike.
ContextMenuEntry entry_of(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            return ContextMenuEntry::open_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return ContextMenuEntry::inspect;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            return ContextMenuEntry::download_link;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            return ContextMenuEntry::back;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            return ContextMenuEntry::forward;
        default:
            return ContextMenuEntry::other;
    }
}

bool dropped(WebKitContextMenuAction action, const ContextMenuFacts& facts) {
    return !keeps_context_menu_entry(entry_of(action),
                                     {.back_reachable = facts.back_reachable,
                                      .forward_reachable = facts.forward_reachable,
                                      .link = facts.link});
}

bool is_separator(WebKitContextMenuItem* item) {
    return webkit_context_menu_item_is_separator(item) != FALSE;
}

// Separators left at either end or doubled up by the entries that went.
void tidy_separators(WebKitContextMenu* menu) {
    // Removal waits until the walk is over, because removing an item frees the list node the loop
    // stands on.
    std::vector<WebKitContextMenuItem*> gone;
    WebKitContextMenuItem* previous = nullptr;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        // `previous` is the last item that stays. In separator, A, separator, separator, B, the
        // first and third separators go.
        if (is_separator(item) && (!previous || is_separator(previous))) {
            gone.push_back(item);
            continue;
        }
        previous = item;
    }
    // A separator still last has nothing after it to divide.
    if (previous && is_separator(previous)) gone.push_back(previous);
    for (auto* item : gone) webkit_context_menu_remove(menu, item);
}

}  // namespace

void trim_context_menu(WebKitContextMenu* menu, const ContextMenuFacts& facts) {
    std::vector<WebKitContextMenuItem*> gone;
    int copy_link_at = -1;
    // Counts only the entries that stay, so it is an index into the menu after the removals: with
    // one kept, one dropped, then copy-link, the replacement goes to 1, not 2.
    int position = 0;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        const auto action = webkit_context_menu_item_get_stock_action(item);
        const bool ours_instead = action == WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD &&
                                  facts.copy_link && !facts.link.empty();
        if (ours_instead) copy_link_at = position;
        if (ours_instead || dropped(action, facts)) {
            gone.push_back(item);
            continue;
        }
        ++position;
    }
    for (auto* item : gone) webkit_context_menu_remove(menu, item);
    // A string_view need not end in a NUL, which g_variant_new_string() relies on.
    const std::string link(facts.link);
    int next = copy_link_at;
    if (copy_link_at >= 0) {
        webkit_context_menu_insert(
            menu,
            webkit_context_menu_item_new_from_gaction(facts.copy_link, copy_link_label,
                                                      g_variant_new_string(link.c_str())),
            next++);
    }
    if (facts.open_in_browser && opens_in_browser(link)) {
        // Right after the copy entry if that was inserted, else at the top; a negative position
        // would append it at the end.
        webkit_context_menu_insert(
            menu,
            webkit_context_menu_item_new_from_gaction(facts.open_in_browser, open_in_browser_label,
                                                      g_variant_new_string(link.c_str())),
            next < 0 ? 0 : next);
    }
    tidy_separators(menu);
}

}  // namespace pindrel::platform::gtk
