#include <gtest/gtest.h>

#include "platform/page/context_menu.hpp"

using pindrel::platform::ContextMenuEntry;
using pindrel::platform::ContextMenuFacts;
using pindrel::platform::keeps_context_menu_entry;
using pindrel::platform::opens_in_browser;

TEST(ContextMenu, KeepsWhatTheWindowCanDo) {
    const ContextMenuFacts web_link{.back_reachable = true,
                                    .forward_reachable = false,
                                    .link = "https://acme.example/report.pdf"};
    const ContextMenuFacts file_link{.back_reachable = false,
                                     .forward_reachable = true,
                                     .link = "file:///home/user/.ssh/id_ed25519"};
    const ContextMenuFacts no_link{};
    struct Case {
        ContextMenuEntry entry;
        const ContextMenuFacts& facts;
        bool kept;
    } const cases[] = {
        {ContextMenuEntry::open_in_new_window, web_link, false},
        {ContextMenuEntry::inspect, web_link, false},
        {ContextMenuEntry::inspect, no_link, false},
        {ContextMenuEntry::download_link, web_link, true},
        {ContextMenuEntry::download_link, file_link, false},
        {ContextMenuEntry::download_link, no_link, false},
        {ContextMenuEntry::back, web_link, true},
        {ContextMenuEntry::back, file_link, false},
        {ContextMenuEntry::forward, web_link, false},
        {ContextMenuEntry::forward, file_link, true},
        {ContextMenuEntry::other, no_link, true},
        {ContextMenuEntry::other, file_link, true},
    };
    int index = 0;
    for (const auto& c : cases)
        EXPECT_EQ(keeps_context_menu_entry(c.entry, c.facts), c.kept) << "case " << index++;
}

TEST(ContextMenu, OpensInTheBrowserOnlyWebAndMailLinks) {
    const std::pair<std::string_view, bool> links[] = {
        {"https://acme.example/", true},
        {"http://localhost:8080/", true},
        {"mailto:a@example.com", true},
        {"pindrel://localhost/settings.html", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"tel:+123", false},
        {"", false},
    };
    for (const auto& [link, opens] : links) EXPECT_EQ(opens_in_browser(link), opens) << link;
}
