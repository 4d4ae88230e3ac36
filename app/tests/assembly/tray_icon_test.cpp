// The tray on the in-memory platform: the application's icon and menu, and which clicks choose
// an entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "assembled_app.hpp"
#include "assembly/tray_icon.hpp"
#include "common/clock.hpp"
#include "tray_cases.hpp"
#include "updater/update_state.hpp"
#include "virtual_clock.hpp"

using namespace pindrel;
using platform::AppHandle;
using platform::MouseButton;
using platform::TrayEventKind;
using platform::TrayIconEvent;
using platform::null::NullBackend;
using platform::null::NullTray;
using platform::null::NullWindow;
using test_support::AssembledApp;
using test_support::hide_and_minimize;
using test_support::shown;
using test_support::Shown;
using test_support::VirtualClock;

namespace {

// Badge redraws timed by `clock` instead of the steady clock.
std::function<void(platform::Builder&)> badges_timed_by(std::shared_ptr<VirtualClock> clock) {
    // The clock goes into the builder's managed state as the AppClock. The returned function holds
    // a shared pointer, so it can run after this call has returned, and the test keeps its own
    // pointer to advance the same clock.
    return [clock](platform::Builder& builder) { builder.manage<AppClock>(AppClock{clock}); };
}

}  // namespace

// The menu is compared whole and in order, so an added, moved or renamed entry fails here. The
// last flag is true for the separator alone, which has neither identifier nor text.
TEST(Tray, HasTheIconAndTheFiveEntries) {
    AssembledApp app;
    app.run([](const AppHandle&, NullBackend& backend) {
        auto tray = backend.record()->tray;
        ASSERT_NE(tray, nullptr);
        EXPECT_EQ(tray->spec.id, "main");
        EXPECT_EQ(tray->spec.tooltip, "Pindrel");
        EXPECT_THAT(shown(*tray->menu),
                    ::testing::ElementsAre(Shown{"open", "Open Pindrel", true, false},
                                           Shown{"settings", "Settings\u2026", true, false},
                                           Shown{"update", "Check for updates", true, false},
                                           Shown{"", "", true, true},
                                           Shown{"quit", "Quit Pindrel", true, false}));
        EXPECT_NE(tray->item("update"), nullptr);
        EXPECT_EQ(tray->item(""), nullptr) << "the separator has no handle";
    });
}

// Of the clicks in the table only a single left click brings the window up. Each is tried on a
// hidden window and on a minimized one, since coming back takes a different operation in the two
// cases.
TEST(Tray, MouseOnTheIcon) {
    const struct {
        TrayIconEvent event;
        bool shows;
    } cases[] = {
        {{TrayEventKind::click, MouseButton::left}, true},
        {{TrayEventKind::click, MouseButton::right}, false},
        {{TrayEventKind::click, MouseButton::middle}, false},
        {{TrayEventKind::double_click, MouseButton::left}, false},
    };
    for (const auto& c : cases) {
        for (bool minimized : {false, true}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(c.event.kind) << "/"
                                              << static_cast<int>(c.event.button)
                                              << (minimized ? " minimized" : " hidden"));
            AssembledApp app;
            app.run([&](const AppHandle&, NullBackend& backend) {
                auto main = backend.window("main");
                // Exactly one of the two states is set: with minimized false the window is hidden
                // but not minimized, with minimized true it is minimized but not hidden.
                hide_and_minimize(*main, !minimized, minimized);
                backend.record()->tray->mouse(c.event);
                // The window starts out of view, so for the rows that expect false this holds only
                // if the click left it there.
                EXPECT_EQ(main->visible && !main->minimized && main->focused, c.shows);
            });
        }
    }
}

// The entries are chosen one after another in a single run, so each step starts from the state the
// last one left. "quit" has to come last because it ends the application, which the exit code 0
// confirms.
TEST(Tray, MenuEntries) {
    AssembledApp app;
    const int code = app.run([&app](const AppHandle&, NullBackend& backend) {
        auto tray = backend.record()->tray;
        auto main = backend.window("main");

        hide_and_minimize(*main, true, true);
        tray->choose("open");
        EXPECT_TRUE(main->visible && !main->minimized && main->focused);

        tray->choose("settings");
        auto settings = backend.window("settings");
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->spec.title, "Pindrel settings");
        EXPECT_EQ(settings->spec.url, "settings.html");
        EXPECT_EQ(settings->spec.inner_size, (platform::Size{460, 680}));
        EXPECT_EQ(settings->spec.min_inner_size, (platform::Size{420, 480}));
        settings->minimize();
        // The window is hidden and not closed, because closing destroys the settings window and
        // the entry would then have to create a new one.
        ASSERT_TRUE(settings->hide());
        tray->choose("settings");
        EXPECT_EQ(backend.window("settings"), settings) << "brought back, not created again";
        EXPECT_TRUE(settings->visible && !settings->minimized && settings->focused);

        // Shows that starting the application and using the other entries asked for no check, so
        // the one counted below comes from the "update" entry.
        EXPECT_EQ(app.update_checks(), 0);
        tray->choose("update");
        // The check may be counted only after choose has returned, so this polls for up to 500
        // times 10 ms, five seconds in all, and goes on as soon as the count moves.
        for (int i = 0; i < 500 && app.update_checks() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(app.update_checks(), 1) << "a check is asked for";

        EXPECT_FALSE(tray->choose("nothing"));
        // Identifiers are compared exactly: "Quit" is not "quit", and an unknown one answers false
        // and leaves the application running.
        EXPECT_FALSE(tray->choose("Quit"));
        EXPECT_FALSE(main->destroyed);
        tray->choose("quit");
    });
    EXPECT_EQ(code, 0);
}

TEST(Tray, ItsFailureFailsSetup) {
    NullBackend::Options options;
    // The in-memory platform reports this error when the tray is created, which makes setup fail.
    options.tray_error = platform::Error{"no notification area"};
    AssembledApp app(options);
    ::testing::internal::CaptureStderr();
    // The failure comes back as exit code 101 with a single line on standard error; the capture
    // starts before the run so that the line is caught.
    EXPECT_EQ(app.run([](const AppHandle&, NullBackend&) {}), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to setup app: no notification area\n");
}

// The main window's page's unread count goes to the tray icon and to the main window's taskbar
// button; another window's goes nowhere. A main window that cannot show it keeps none of it from
// the tray.
TEST(Tray, TheMainWindowsBadgeShowsOnTheIconAndTheTaskbarButton) {
    auto clock = std::make_shared<VirtualClock>();
    AssembledApp app({}, badges_timed_by(clock));
    app.run([&](const AppHandle&, NullBackend& backend) {
        auto tray = backend.record()->tray;
        auto main = backend.window("main");
        ASSERT_NE(tray, nullptr);
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->badge, platform::no_badge);
        // One badge change and what must be seen after it. The steps share one application, so a
        // row that changes nothing expects the values of the row before: the settings window's
        // flag leaves the count of 4 in both places.
        struct Step {
            std::string window;
            platform::BadgeState badge;
            bool main_fails;
            platform::BadgeState on_tray;
            platform::BadgeState on_button;
        };
        const Step steps[] = {
            {"main", platform::counted_badge(4), false, platform::counted_badge(4),
             platform::counted_badge(4)},
            {"settings", platform::flag_badge, false, platform::counted_badge(4),
             platform::counted_badge(4)},
            {"main", platform::flag_badge, false, platform::flag_badge, platform::flag_badge},
            {"main", platform::no_badge, false, platform::no_badge, platform::no_badge},
            {"main", platform::counted_badge(120), true, platform::counted_badge(120),
             platform::no_badge},
            {"main", platform::counted_badge(2), false, platform::counted_badge(2),
             platform::counted_badge(2)},
            {"main", platform::no_badge, false, platform::no_badge, platform::no_badge},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.window + " " + platform::badge_description(step.badge));
            // The failure lasts for one change only. In the row with 120 the tray takes the new
            // count while the button keeps the empty badge of the row before; with the failure
            // reset, the next row reaches both again.
            if (step.main_fails) main->failure = platform::Error{"the window is gone"};
            backend.badge_changed(step.window, step.badge);
            main->failure.reset();
            EXPECT_EQ(tray->badge, step.on_tray);
            EXPECT_EQ(main->badge, step.on_button);
            // Lets a full redraw interval pass, so that the next step's change is drawn at once
            // instead of being held back.
            clock->advance(badge_redraw_interval);
        }
    });
}

// However often a page changes its badge, the desktop redraws it at most four times a second,
// and the newest badge is the one that stays. (Delayed tasks run after the task that let them
// go: each step goes on in a task of its own.)
TEST(Tray, TheBadgeRedrawsAtMostFourTimesASecond) {
    using std::chrono::milliseconds;
    auto clock = std::make_shared<VirtualClock>();
    AssembledApp app({}, badges_timed_by(clock));
    app.run([&](const AppHandle&, NullBackend& backend) {
        auto tray = backend.record()->tray;
        auto main = backend.window("main");
        backend.badge_changed("main", platform::counted_badge(1));
        EXPECT_EQ(tray->badge_draws, 1) << "the first change is drawn at once";
        // These 999 changes come while the virtual clock stands still, so all fall within the
        // interval opened by the first draw and none is drawn yet.
        for (int count = 2; count <= 1000; ++count)
            backend.badge_changed("main", platform::counted_badge(count));
        EXPECT_EQ(tray->badge_draws, 1);
        EXPECT_EQ(tray->badge, platform::counted_badge(1));
        // Only 100 of the 250 ms have passed, so the waiting task is let go too early on purpose.
        clock->advance(milliseconds(100));
        EXPECT_EQ(backend.run_delayed_tasks(), 1u) << "one redraw waits, however many changes";
        // The tray and window pointers are copied into the task, because the locals of this one
        // are gone when it runs.
        backend.post([&, tray, main] {
            EXPECT_EQ(tray->badge_draws, 1) << "a task that comes early draws nothing";
            // 100 and 150 ms make the full 250 since the first draw, so the task that waits again
            // may now redraw, and does so with the newest count, 1000.
            clock->advance(milliseconds(150));
            EXPECT_EQ(backend.run_delayed_tasks(), 1u);
            backend.post([&, tray, main] {
                EXPECT_EQ(tray->badge_draws, 2);
                EXPECT_EQ(tray->badge, platform::counted_badge(1000));
                EXPECT_EQ(main->badge, platform::counted_badge(1000));
                EXPECT_EQ(backend.run_delayed_tasks(), 0u) << "nothing more waits";

                // Within the quarter second after that redraw, a change waits for it to end.
                clock->advance(milliseconds(200));
                // This is 200 ms after the second draw, so the change is held and the tray still
                // shows 1000; the 50 ms below complete the interval.
                backend.badge_changed("main", platform::no_badge);
                EXPECT_EQ(tray->badge, platform::counted_badge(1000));
                clock->advance(milliseconds(50));
                EXPECT_EQ(backend.run_delayed_tasks(), 1u);
                backend.post([&, tray] {
                    EXPECT_EQ(tray->badge, platform::no_badge);
                    EXPECT_EQ(tray->badge_draws, 3);
                    // After a quiet quarter second, the next change is drawn at once again.
                    clock->advance(milliseconds(250));
                    backend.badge_changed("main", platform::flag_badge);
                    EXPECT_EQ(tray->badge, platform::flag_badge);
                    EXPECT_EQ(tray->badge_draws, 4);
                });
            });
        });
    });
}
