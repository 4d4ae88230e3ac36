// The main window's lifecycle, the tray and the single instance on the in-memory platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assembled_app.hpp"
#include "lib/main_window.hpp"
#include "settings/settings_commands.hpp"
#include "updater/update_state.hpp"

using namespace pindrel;
using platform::AppHandle;
using platform::ButtonState;
using platform::MouseButton;
using platform::TrayEventKind;
using platform::TrayIconEvent;
using platform::null::NullBackend;
using platform::null::NullWindow;
using test_support::AssembledApp;

namespace {

// A failed ASSERT here returns from this helper only, not from the calling test. Focus is cleared
// last, so a focused window afterwards shows that the code under test gave it focus.
void hide_and_minimize(NullWindow& main, bool hidden, bool minimized) {
    if (hidden) {
        ASSERT_TRUE(main.hide());
    }
    if (minimized) main.minimize();
    main.focused = false;
}

}  // namespace

// ElementsAre also fixes the order of the entries. The separator is an entry like the others, but
// with an empty id and text.
TEST(Tray, HasTheIconAndTheFiveEntries) {
    AssembledApp app;
    app.run([](const AppHandle&, NullBackend& backend) {
        auto tray = backend.record()->tray;
        ASSERT_NE(tray, nullptr);
        EXPECT_EQ(tray->spec.id, "main");
        EXPECT_EQ(tray->spec.tooltip, "Pindrel");
        std::vector<std::tuple<std::string, std::string, bool, bool>> entries;
        for (const auto& item : tray->items) {
            auto e = item->entry();
            entries.emplace_back(e.id, e.text, e.enabled, e.separator);
        }
        using E = std::tuple<std::string, std::string, bool, bool>;
        EXPECT_THAT(entries, ::testing::ElementsAre(E{"open", "Open Pindrel", true, false},
                                                    E{"settings", "Settings\u2026", true, false},
                                                    E{"update", "Check for updates", true, false},
                                                    E{"", "", true, true},
                                                    E{"quit", "Quit Pindrel", true, false}));
        EXPECT_NE(tray->item("update"), nullptr);
        EXPECT_EQ(tray->item(""), nullptr) << "the separator has no handle";
    });
}

// Only releasing the left button as a single click shows the window. Pressing it doesn't, so one
// press and release acts once, and a double_click event adds nothing of its own.
TEST(Tray, MouseOnTheIcon) {
    const struct {
        TrayIconEvent event;
        bool shows;
    } cases[] = {
        {{TrayEventKind::click, MouseButton::left, ButtonState::up}, true},
        {{TrayEventKind::click, MouseButton::left, ButtonState::down}, false},
        {{TrayEventKind::click, MouseButton::right, ButtonState::up}, false},
        {{TrayEventKind::click, MouseButton::middle, ButtonState::up}, false},
        {{TrayEventKind::double_click, MouseButton::left, ButtonState::up}, false},
        {{TrayEventKind::enter}, false},
        {{TrayEventKind::move}, false},
        {{TrayEventKind::leave}, false},
    };
    for (const auto& c : cases) {
        for (bool minimized : {false, true}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(c.event.kind) << "/"
                                              << static_cast<int>(c.event.button) << "/"
                                              << static_cast<int>(c.event.state)
                                              << (minimized ? " minimized" : " hidden"));
            // A fresh application for each of the sixteen combinations, so a window shown by one
            // event can't affect the next case.
            AssembledApp app;
            app.run([&](const AppHandle&, NullBackend& backend) {
                auto main = backend.window("main");
                // Exactly one of the two is true: the window is either hidden or minimized, never
                // both.
                hide_and_minimize(*main, !minimized, minimized);
                backend.record()->tray->mouse(c.event);
                // All three conditions must hold for a shown window. Before the event at least two
                // of them are false, so an ignored event leaves the result false.
                EXPECT_EQ(main->visible && !main->minimized && main->focused, c.shows);
            });
        }
    }
}

// The steps share one application and build on each other; "quit" comes last because it ends the
// loop that the earlier steps need.
TEST(Tray, MenuEntries) {
    AssembledApp app;
    const int code = app.run([](const AppHandle& handle, NullBackend& backend) {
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
        // Minimized and hidden together, so choosing the entry again has to undo both and give
        // focus as well.
        settings->minimize();
        ASSERT_TRUE(settings->hide());
        tray->choose("settings");
        EXPECT_EQ(backend.window("settings"), settings) << "brought back, not created again";
        EXPECT_TRUE(settings->visible && !settings->minimized && settings->focused);

        // Nothing has been requested yet, so the permit taken below can only come from the menu
        // entry.
        EXPECT_FALSE(handle.state<updater::CheckRequest>().try_take());
        // Two choices before anyone takes the request leave a single permit: the first try_take()
        // gets it and the second finds nothing.
        tray->choose("update");
        tray->choose("update");
        EXPECT_TRUE(handle.state<updater::CheckRequest>().try_take()) << "a check is asked for";
        EXPECT_FALSE(handle.state<updater::CheckRequest>().try_take()) << "one permit only";

        // Unknown ids are ignored, and ids are case-sensitive: "Quit" is not "quit", so the main
        // window is still there afterwards.
        tray->choose("nothing");
        tray->choose("Quit");
        EXPECT_FALSE(main->destroyed);
        tray->choose("quit");
    });
    EXPECT_EQ(code, 0);
}

// The application is already built when the error appears: it comes out of run() as exit code 101
// and one line on stderr, "Failed to setup app: " followed by the platform's own message.
TEST(Tray, ItsFailureFailsSetup) {
    NullBackend::Options options;
    options.tray_error = platform::Error{"no notification area"};
    AssembledApp app(options);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app.run([](const AppHandle&, NullBackend&) {}), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to setup app: no notification area\n");
}

// The first process starts hidden because of its own --minimized. A second start shows that window
// whatever its arguments are, even when it passes --minimized too.
TEST(SingleInstance, ASecondStartShowsTheFirstWindow) {
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"pindrel"}, {"pindrel", "--minimized"}}) {
        NullBackend::Options options;
        options.arguments = {"pindrel", "--minimized"};
        AssembledApp app(options);
        app.run([&](const AppHandle&, NullBackend& backend) {
            auto main = backend.window("main");
            EXPECT_FALSE(main->visible) << "started minimized";
            EXPECT_EQ(backend.record()->instance_name, "com.pindrel.desktop");
            backend.second_start(arguments, "/somewhere");
            EXPECT_TRUE(main->visible && main->focused);
        });
    }
}

// The handover comes before the platform is initialized, so the later process creates no window or
// tray and never runs the posted actions. Ending this way counts as success, hence exit code 0.
TEST(SingleInstance, ALaterProcessHandsOverAndEndsWithZero) {
    NullBackend::Options options;
    options.other_instance = true;
    AssembledApp app(options);
    bool ran = false;
    EXPECT_EQ(app.run([&](const AppHandle&, NullBackend&) { ran = true; }), 0);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(app.record().handed_over);
    EXPECT_FALSE(app.record().initialized) << "no display, no web engine";
    EXPECT_TRUE(app.record().windows.empty());
    EXPECT_EQ(app.record().tray, nullptr);
}

// Each start state must end up visible, restored and focused. No settings file exists, so
// close_to_tray has its default, true, and a close request hides the window without destroying it.
TEST(MainWindow, StateTable) {
    // (hidden, minimized) before, then what show_main_window and a close request make of it.
    for (bool hidden : {false, true}) {
        for (bool minimized : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "hidden " << hidden << " minimized " << minimized);
            AssembledApp app;
            app.run([&](const AppHandle& handle, NullBackend& backend) {
                auto main = backend.window("main");
                hide_and_minimize(*main, hidden, minimized);
                show_main_window(handle);
                EXPECT_TRUE(main->visible && !main->minimized && main->focused);
                ASSERT_TRUE(main->close());
                EXPECT_FALSE(main->visible);
                EXPECT_FALSE(main->destroyed);
            });
        }
    }
    // A failing window operation is ignored.
    AssembledApp failing;
    failing.run([](const AppHandle& handle, NullBackend& backend) {
        // While this error is set the window's operations fail; show_main_window must still return
        // normally and leave the window visible.
        backend.window("main")->failure = platform::Error{"no"};
        show_main_window(handle);
        backend.window("main")->failure.reset();
        EXPECT_TRUE(backend.window("main")->visible);
    });
}

TEST(MainWindow, ClosingTheSettingsWindowNeverEndsTheApplication) {
    AssembledApp app;
    // Written after the application is built but before run(), so the test relies on the settings
    // being read no earlier than setup.
    pindrel::test_support::write_text(app.settings_file(), R"({"close_to_tray": false})");
    const int code = app.run([](const AppHandle& handle, NullBackend& backend) {
        settings::open_settings_window(handle);
        ASSERT_TRUE(backend.window("settings")->close());
        EXPECT_TRUE(backend.window("settings")->destroyed);
        EXPECT_FALSE(backend.window("main")->destroyed);
        // Opened again so that a settings window exists when the main window closes; it must not
        // keep the loop running.
        settings::open_settings_window(handle);
        // With close_to_tray off, closing the main window ends everything, settings included.
        ASSERT_TRUE(backend.window("main")->close());
    });
    EXPECT_EQ(code, 0);
}
