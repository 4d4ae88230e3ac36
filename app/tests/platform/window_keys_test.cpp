/*
 * Checks the window's keyboard and zoom rules as plain functions, with no window involved. A key
 * press with its modifiers becomes a command, or none when the page should keep it; zoom levels
 * move along a fixed row of steps between two bounds; and an address in the history is judged by
 * whether it lies under the application's local pages. The tables pin exact results, so changing a
 * shortcut or a step means changing its row.
 */
#include <gtest/gtest.h>

#include "platform/window_keys.hpp"

using namespace pindrel::platform;

TEST(WindowKeys, WhatEachKeyDoes) {
    using C = WindowCommand;
    struct Case {
        KeyPress press;
        WindowCommand expected;
    };
    // The flags after the key are ctrl, shift and alt, and those left out are false: {Key::left,
    // false, false, true} is Alt+Left. Modifiers have to match exactly, so one extra turns a
    // command into none.
    const Case cases[] = {
        {{Key::plus, true, true}, C::zoom_in},  // Ctrl+Shift+= is Ctrl+Plus on most layouts
        {{Key::plus, true}, C::zoom_in},        // the keypad's plus
        {{Key::equal, true}, C::zoom_in},
        {{Key::minus, true}, C::zoom_out},
        {{Key::zero, true}, C::zoom_reset},
        {{Key::r, true}, C::reload},
        {{Key::f5}, C::reload},
        {{Key::r, true, true}, C::reload_bypassing_cache},
        {{Key::f5, true}, C::reload_bypassing_cache},
        {{Key::f5, false, true}, C::reload_bypassing_cache},
        {{Key::w, true}, C::close},
        {{Key::q, true}, C::quit},
        {{Key::p, true}, C::print},
        {{Key::left, false, false, true}, C::back},
        {{Key::right, false, false, true}, C::forward},
        // The page keeps these.
        {{Key::plus}, C::none},
        {{Key::r}, C::none},
        {{Key::w}, C::none},
        {{Key::q, false, false, true}, C::none},
        {{Key::p, true, true}, C::none},
        {{Key::w, true, true}, C::none},
        {{Key::zero, true, false, true}, C::none},  // AltGr is Ctrl+Alt on some keyboards
        {{Key::equal, true, false, true}, C::none},
        {{Key::left}, C::none},                     // moves the caret
        {{Key::left, true}, C::none},               // a word to the left
        {{Key::left, false, true, true}, C::none},  // Alt+Shift+Left selects in some editors
        {{Key::right, true, false, true}, C::none},
        {{Key::f5, false, false, true}, C::none},
        {{Key::other, true}, C::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command_for(c.press), c.expected)
            << static_cast<int>(c.press.key) << " ctrl " << c.press.ctrl << " shift "
            << c.press.shift << " alt " << c.press.alt;
}

TEST(WindowKeys, ZoomStepsStopAtTheBounds) {
    struct Case {
        double from, in, out;
    };
    // A level between two steps goes to its neighbours: 1.2 gives 1.25 and 1.1. One outside the
    // bounds goes to the nearest bound in either direction, so zooming in from 9.0 gives 3.0.
    const Case cases[] = {
        {1.0, 1.1, 0.9},  {0.3, 0.5, 0.3},     {3.0, 3.0, 2.5},
        {1.2, 1.25, 1.1}, {1.1004, 1.25, 1.0},  // a step stored with rounding is that step
        {0.1, 0.3, 0.3},  {9.0, 3.0, 3.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(zoom_in(c.from), c.in) << c.from;
        EXPECT_DOUBLE_EQ(zoom_out(c.from), c.out) << c.from;
    }
    // Every step is reached from 100 % and back.
    double level = 1.0;
    // One counter serves both loops: 7 steps up to the maximum, then 12 down to the minimum, 7 of
    // them back to 100 %. The limit of 50 stops a step that makes no progress.
    int steps = 0;
    while (level < max_zoom && steps < 50) level = zoom_in(level), ++steps;
    EXPECT_EQ(steps, 7);
    while (level > min_zoom && steps < 50) level = zoom_out(level), ++steps;
    EXPECT_EQ(steps, 7 + 12);
}

TEST(WindowKeys, HistoryKeepsToTheWeb) {
    constexpr std::string_view local = "pindrel://localhost/";
    EXPECT_TRUE(history_entry_reachable(local, "https://acme.pindrel.com/app"));
    EXPECT_FALSE(history_entry_reachable(local, "pindrel://localhost/index.html"));
    EXPECT_FALSE(history_entry_reachable(local, "pindrel://localhost/unreachable.html?page=x"));
    EXPECT_FALSE(history_entry_reachable(local, ""));
}
