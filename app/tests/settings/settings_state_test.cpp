/*
 * Takes one SettingsState through a good change, a throwing change and a later change. The order
 * matters: the throw breaks the state, after which snapshots give the defaults and change()
 * returns false without running its callback.
 */
#include <gtest/gtest.h>

#include <string>

#include "settings/settings_state.hpp"

using pindrel::settings::Settings;
using pindrel::settings::SettingsState;

namespace {

// Differs from the default record in each flag, so a fallback to the defaults can't pass for the
// stored record.
const Settings all_off{false, false, false, false, false, false, false};

}  // namespace

TEST(SettingsState, ABrokenLockYieldsDefaultsAndSkipsChanges) {
    SettingsState state(all_off);
    EXPECT_EQ(state.snapshot(), all_off);

    EXPECT_TRUE(state.change([](Settings& s) { s.notify_calls = true; }));
    EXPECT_TRUE(state.snapshot().notify_calls);

    // A holder that fails half-way leaves a record nobody should trust.
    EXPECT_FALSE(state.change([](Settings& s) {
        s.close_to_tray = true;
        throw std::runtime_error("disk on fire");
    }));
    EXPECT_TRUE(state.broken());
    EXPECT_EQ(state.snapshot(), Settings{});

    bool ran = false;
    EXPECT_FALSE(state.change([&](Settings& s) {
        ran = true;
        s.notifications = false;
    }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(state.snapshot(), Settings{});
}
