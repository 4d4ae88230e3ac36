// The tray on the in-memory platform: the application's icon and menu, and which clicks choose
// an entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assembled_app.hpp"
#include "tray_cases.hpp"
#include "updater/update_state.hpp"

using namespace pindrel;
using platform::AppHandle;
using platform::MouseButton;
using platform::TrayEventKind;
using platform::TrayIconEvent;
using platform::null::NullBackend;
using platform::null::NullTray;
using platform::null::NullWindow;
using test_support::AssembledApp;
using test_support::shown;
using test_support::Shown;

TEST(Tray, ClickCases) {
    for (const auto& c : test_support::tray_click_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> heard;
        NullTray tray({.id = "cases",
                       .tooltip = "Cases",
                       .menu = test_support::click_case_menu(),
                       .on_menu = [&](const std::string& id) { heard.push_back(id); },
                       .on_icon = {}});
        // This is asserted because the menu comparison and the click below mean nothing on a tray
        // whose changes did not go through.
        ASSERT_TRUE(test_support::make_changes(tray, c.changes));
        EXPECT_EQ(shown(*tray.menu), shown(test_support::changed_menu(c.changes)));

        // A case without a place asks for the id "missing". Otherwise the place is an index into
        // the spec's menu, and at() throws when it is out of range.
        const std::string id = c.place ? tray.spec.menu.at(*c.place).id : "missing";
        EXPECT_EQ(tray.choose(id), c.chosen.has_value());
        // The whole list is compared, so a refused click must leave it empty and an accepted one
        // must report its id exactly once.
        EXPECT_EQ(heard, c.chosen ? std::vector{*c.chosen} : std::vector<std::string>{});
    }
}
