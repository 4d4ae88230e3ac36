// The main window's lifecycle on the in-memory platform.
#include <gtest/gtest.h>

#include <thread>

#include "assembled_app.hpp"
#include "assembly/main_window.hpp"
#include "assembly/workspace.hpp"
#include "settings/settings_commands.hpp"

using namespace pindrel;
using platform::AppHandle;
using platform::null::NullBackend;
using platform::null::NullWindow;
using test_support::AssembledApp;
using test_support::hide_and_minimize;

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
        backend.window("main")->failure = platform::Error{"no"};
        show_main_window(handle);
        backend.window("main")->failure.reset();
        EXPECT_TRUE(backend.window("main")->visible);
    });
}

TEST(MainWindow, ClosingTheSettingsWindowNeverEndsTheApplication) {
    AssembledApp app;
    pindrel::test_support::write_text(app.settings_file(), R"({"close_to_tray": false})");
    const int code = app.run([](const AppHandle& handle, NullBackend& backend) {
        settings::open_settings_window(handle);
        ASSERT_TRUE(backend.window("settings")->close());
        EXPECT_TRUE(backend.window("settings")->destroyed);
        EXPECT_FALSE(backend.window("main")->destroyed);
        settings::open_settings_window(handle);
        // With close_to_tray off, closing the main window ends everything, settings included.
        ASSERT_TRUE(backend.window("main")->close());
    });
    EXPECT_EQ(code, 0);
}

// Ctrl+Q in any window ends the application as the tray's "Quit Pindrel" does, close to tray
// or not.
TEST(MainWindow, CtrlQInAnyWindowEndsTheApplication) {
    for (const char* label : {"main", "settings"}) {
        SCOPED_TRACE(label);
        AssembledApp app;
        const int code = app.run_process([&](NullBackend& backend) {
            backend.record()->tray->choose("settings");
            backend.window(label)->user_quits();
        });
        EXPECT_EQ(code, 0);
    }
}

// A click on a notice the workspace raised brings the main window back (shown, restored,
// focused), wherever the notification service delivers the click.
TEST(MainWindow, AClickOnAWorkspaceNoticeBringsItBack) {
    AssembledApp app;
    app.run([](const AppHandle& handle, NullBackend& backend) {
        const std::string workspace = "http://localhost:3000/app?source=desktop";
        ASSERT_TRUE(allow_workspace(handle, "http://localhost:3000"));
        ASSERT_TRUE(backend.call_from("main", workspace, "desktop_notify",
                                      {{"kind", "messages"}, {"title", "t"}, {"body", "b"}}));
        const auto notices = backend.record()->notifier.notices();
        ASSERT_EQ(notices.size(), 1u);
        ASSERT_TRUE(notices[0].on_click) << "the notice is clickable";
        auto main = backend.window("main");
        hide_and_minimize(*main, true, true);
        main->focused = false;
        std::thread([click = notices[0].on_click] { click("notice-token"); }).join();
        backend.post([main] {
            EXPECT_TRUE(main->visible);
            EXPECT_FALSE(main->minimized);
            EXPECT_TRUE(main->focused);
            EXPECT_EQ(main->focus_token, "notice-token") << "the server's token for the click";
        });
    });
}

// With no tray host the desktop shows no tray icon, and a window hidden to it could never come
// back: the close button, Ctrl+W and a start minimized minimize the window instead, and a
// window already hidden comes back minimized when the host goes. The rule follows the host, both
// ways.
TEST(MainWindow, WithNoTrayHostTheWindowIsMinimizedNotHidden) {
    for (const bool start_minimized : {false, true}) {
        SCOPED_TRACE(start_minimized ? "started minimized" : "started shown");
        NullBackend::Options options;
        if (start_minimized) options.arguments = {"pindrel", "--minimized"};
        AssembledApp app(options);
        app.run([&](const AppHandle& handle, NullBackend& backend) {
            auto main = backend.window("main");
            auto& tray = *backend.record()->tray;
            EXPECT_EQ(main->visible, !start_minimized);
            tray.host(false);
            if (start_minimized) {
                EXPECT_TRUE(main->visible && main->minimized) << "hidden, then minimized";
            } else {
                EXPECT_TRUE(main->visible && !main->minimized) << "a shown window stays";
            }
            main->minimized = false;  // the user brings it up from the task list
            ASSERT_TRUE(main->close());
            EXPECT_TRUE(main->visible && main->minimized && !main->destroyed) << "minimized";

            // A panel with a tray that starts late (at login) takes the window put away.
            tray.host(true);
            EXPECT_FALSE(main->visible) << "to the tray that came";
            EXPECT_FALSE(main->minimized);
            tray.host(false);
            EXPECT_TRUE(main->visible && main->minimized) << "back, minimized, when it goes";

            // A window the user brought up and minimized is the user's: a tray changes nothing.
            show_main_window(handle);
            main->minimized = true;  // the window's own minimize button
            tray.host(true);
            EXPECT_TRUE(main->visible && main->minimized) << "left as the user put it";
            main->minimized = false;
            ASSERT_TRUE(main->close());
            EXPECT_FALSE(main->visible) << "hidden to the tray";
        });
    }
}
