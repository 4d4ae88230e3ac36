/*
 * Edits a WebKit context menu in place. One pass over the entries decides which go and notes where
 * the engine's copy-link entry stood; the removals follow, then link entries bound to the caller's
 * actions are inserted, and the separators are tidied last. The facts passed in steer both what is
 * dropped and what is added, and nothing is kept between calls.
 */
#include "platform/gtk/context_menu.hpp"

#include "platform/navigation.hpp"

#include <string>
#include <vector>

namespace pindrel::platform::gtk {
namespace {

bool dropped(WebKitContextMenuAction action, const ContextMenuFacts& facts) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return true;
        // Only what a web server sends goes to the download folder: not a file of this
        // machine that a page links to.
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            return !is_web_address(facts.link);
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            return !facts.back_reachable;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            return !facts.forward_reachable;
        default:
            return false;
    }
}

bool is_separator(WebKitContextMenuItem* item) {
    return webkit_context_menu_item_is_separator(item) != FALSE;
}

// Separators left at either end or doubled up by the entries that went.
void tidy_separators(WebKitContextMenu* menu) {
    // Separator, A, separator, separator, B, separator comes out as A, separator, B: the loop
    // drops the first and the second of the pair, the check after it the last.
    std::vector<WebKitContextMenuItem*> gone;
    WebKitContextMenuItem* previous = nullptr;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        if (is_separator(item) && (!previous || is_separator(previous))) {
            gone.push_back(item);
            continue;
        }
        // The last entry that stays, so a run of separators is measured against the one kept.
        previous = item;
    }
    if (previous && is_separator(previous)) gone.push_back(previous);
    for (auto* item : gone) webkit_context_menu_remove(menu, item);
}

}  // namespace

bool opens_in_browser(std::string_view link) {
    return is_web_address(link) || link.starts_with("mailto:");
}

void trim_context_menu(WebKitContextMenu* menu, const ContextMenuFacts& facts) {
    std::vector<WebKitContextMenuItem*> gone;
    int copy_link_at = -1;
    int position = 0;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        const auto action = webkit_context_menu_item_get_stock_action(item);
        // Without an action to activate or a link to pass, the engine's own copy entry stays and
        // copy_link_at remains -1.
        const bool ours_instead = action == WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD &&
                                  facts.copy_link && !facts.link.empty();
        if (ours_instead) copy_link_at = position;
        if (ours_instead || dropped(action, facts)) {
            // Removed only after the loop, which still needs this list node to step to the next.
            gone.push_back(item);
            continue;
        }
        // Counts only entries that stay, so copy_link_at is an index into the menu after the
        // removals: if the second of four entries is dropped and the fourth is the copy entry, it
        // gets 2.
        ++position;
    }
    for (auto* item : gone) webkit_context_menu_remove(menu, item);
    // A string_view need not end in a null byte, which g_variant_new_string() relies on.
    const std::string link(facts.link);
    int next = copy_link_at;
    if (copy_link_at >= 0) {
        webkit_context_menu_insert(
            menu,
            webkit_context_menu_item_new_from_gaction(facts.copy_link, copy_link_label,
                                                      g_variant_new_string(link.c_str())),
            next++);
    }
    // Goes right after the copy entry inserted above, or to the top when there is none.
    if (facts.open_in_browser && opens_in_browser(link)) {
        webkit_context_menu_insert(
            menu,
            webkit_context_menu_item_new_from_gaction(facts.open_in_browser, open_in_browser_label,
                                                      g_variant_new_string(link.c_str())),
            next < 0 ? 0 : next);
    }
    // Tidying before the insertions could shift the index they use.
    tidy_separators(menu);
}

}  // namespace pindrel::platform::gtk
