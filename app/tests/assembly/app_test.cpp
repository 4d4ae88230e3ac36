// The assembled application on the in-memory platform: start, setup, close, exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assembled_app.hpp"
#include "assembly/app.hpp"
#include "assembly/packaged_context.hpp"
#include "settings/settings_state.hpp"
#include "settings/settings_store.hpp"
#include "test_folder.hpp"

using namespace pindrel;
using platform::AppHandle;
using platform::null::NullBackend;
using platform::null::NullWindow;
using settings::Settings;
using settings::SettingsState;
using test_support::AssembledApp;
using ::testing::HasSubstr;

TEST(App, StartsWithTheMainWindowAndWritesNothing) {
    AssembledApp app;
    int code = app.run_process([](NullBackend& backend) {
        auto main = backend.window("main");
        ASSERT_NE(main, nullptr);
        EXPECT_TRUE(main->visible);
        EXPECT_EQ(main->url, "index.html");
        // Without this request the run would end with idle_exit_code, so the 0 checked below
        // proves that the exit was asked for.
        backend.request_exit(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(app.record().windows.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(app.settings_file()));
    EXPECT_FALSE(std::filesystem::exists(app.settings_file().parent_path()));
}

TEST(App, SetupRegistersTheSettingsFromTheFile) {
    pindrel::test_support::TestFolder folder;
    pindrel::test_support::write_text(folder.path() / "com.pindrel.desktop" / "settings.json",
                                      R"({"notify_calls": false})");
    NullBackend::Options options;
    options.config_home = folder.path();
    // Uses a Builder directly, so that its own setup function can wrap setup_app and look at the
    // state straight afterwards.
    platform::Builder builder(std::make_unique<NullBackend>(options));
    Settings seen;
    builder.setup([&](const platform::AppHandle& handle) -> platform::Result<void> {
        auto done = setup_app(handle);
        // A snapshot is kept because the state belongs to the application, while the comparison
        // takes place after run().
        seen = handle.state<SettingsState>().snapshot();
        return done;
    });
    auto app = builder.build(*make_packaged_context());
    ASSERT_TRUE(app);
    app->run();
    Settings expected;
    expected.notify_calls = false;
    EXPECT_EQ(seen, expected);
}

TEST(App, StartMinimizedNeedsBothTheSettingAndTheExactFlag) {
    struct Case {
        const char* file;
        std::vector<std::string> arguments;
        bool visible;
    };
    // Hiding needs both conditions: the flag without the setting stays visible, as in the fourth
    // case, and so does the setting without the flag, as in the first.
    const Case cases[] = {
        {nullptr, {"pindrel"}, true},
        {nullptr, {"pindrel", "--minimized"}, false},
        {nullptr, {"pindrel", "--other", "--minimized"}, false},
        {R"({"start_minimized": false})", {"pindrel", "--minimized"}, true},
        {nullptr, {"pindrel", "--Minimized"}, true},
        {nullptr, {"pindrel", "--minimized=1"}, true},
        {nullptr, {"--minimized"}, true},  // the program path is not an argument
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        NullBackend::Options options;
        options.arguments = c.arguments;
        // A new application for each case, so no settings file or window carries over to the next
        // one.
        AssembledApp app(options);
        if (c.file) pindrel::test_support::write_text(app.settings_file(), c.file);
        bool visible = !c.visible;
        // The exit code is the same for a visible and a hidden start: a hidden main window does
        // not end the loop.
        EXPECT_EQ(app.run_process([&](NullBackend& b) { visible = b.window("main")->visible; }),
                  NullBackend::idle_exit_code);
        EXPECT_EQ(visible, c.visible);
    }
}

TEST(App, ClosingTheMainWindowHidesOrQuitsByCloseToTray) {
    {
        AssembledApp app;
        int code = app.run_process([](NullBackend& b) { ASSERT_TRUE(b.window("main")->close()); });
        EXPECT_EQ(code, NullBackend::idle_exit_code) << "still running";
        auto main = app.record().window("main");
        // Hidden but not destroyed is the state from which the window can be shown again.
        EXPECT_FALSE(main->visible);
        EXPECT_FALSE(main->destroyed);
    }
    {
        AssembledApp app;
        pindrel::test_support::write_text(app.settings_file(), R"({"close_to_tray": false})");
        // With the tray setting off the same close ends the loop, and with 0, since the user
        // quitting is no failure.
        EXPECT_EQ(app.run_process([](NullBackend& b) { ASSERT_TRUE(b.window("main")->close()); }),
                  0);
    }
}

TEST(App, ExitCodesOfAFailedStart) {
    {
        AssembledApp app;
        ::testing::internal::CaptureStderr();
        int code = app.run_process({}, [] {
            return platform::Result<platform::Context>(platform::fail("bad permission set"));
        });
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 101);
        EXPECT_THAT(err, HasSubstr("generated context failed during creation"));
        EXPECT_THAT(err, HasSubstr("bad permission set"));
        // The general message and its cause have to share one line, so exactly one newline is
        // expected.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line";
        EXPECT_FALSE(app.record().initialized);
    }
    {
        AssembledApp app;
        app.options().initialize_error = platform::Error{"cannot open a display"};
        ::testing::internal::CaptureStderr();
        int code = app.run_process();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 101);
        EXPECT_EQ(err, "error while running Pindrel: cannot open a display\n");
        // The failure comes before any window is made, so there is nothing to clean up.
        EXPECT_TRUE(app.record().windows.empty());
    }
}

// Fatal errors after the loop started end it with the fatal code, after the usual clean-up
// (no window or tray of a failed start is left behind), instead of ending the process inside
// the loop or running on with a tray alone.
TEST(App, FatalErrorsInTheLoopEndItWithTheFatalCode) {
    {
        AssembledApp app;
        app.options().create_window_error = platform::Error{"no display connection"};
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(app.run_process(), 101);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "error while running Pindrel: cannot create the window 'main': "
                  "no display connection\n");
        // Windows are created before setup runs, so a failed window means that setup, which makes
        // the tray, is not reached.
        EXPECT_EQ(app.record().tray, nullptr) << "setup did not run";
    }
    {
        AssembledApp app;
        ::testing::internal::CaptureStderr();
        int code = app.run_process({}, [] {
            auto context = make_packaged_context();
            // Guarded because the context is a result: a failed one is passed on as it is instead
            // of being read.
            if (context) context->window_icons.clear();
            return context;
        });
        EXPECT_EQ(code, 101);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app icon\n");
        EXPECT_EQ(app.record().tray, nullptr);
    }
}

TEST(SingleInstance, ASecondStartShowsTheFirstWindow) {
    // Only the arguments of the second start vary. "--minimized" among them must not keep the
    // window hidden, since the flag counts for the first start alone.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"pindrel"}, {"pindrel", "--minimized"}}) {
        NullBackend::Options options;
        // The first start is hidden in both rounds; with a visible window the check after the
        // second start would prove nothing.
        options.arguments = {"pindrel", "--minimized"};
        AssembledApp app(options);
        app.run([&](const AppHandle&, NullBackend& backend) {
            auto main = backend.window("main");
            EXPECT_FALSE(main->visible) << "started minimized";
            // The instance goes by the application identifier, which is the same whatever
            // arguments a start has.
            EXPECT_EQ(backend.record()->instance_name, "com.pindrel.desktop");
            // Hands over what a second process would send: its arguments, its working folder and
            // its launch token. The effects are checked on the very next lines, so the call is
            // handled before it returns.
            backend.second_start({arguments, "/somewhere", "launch-token"});
            EXPECT_TRUE(main->visible && main->focused);
            // The token has to travel from the second start to the focus request of the first
            // window, because a desktop may refuse focus to a window that cannot show one.
            EXPECT_EQ(main->focus_token, "launch-token") << "the desktop's token for the start";
        });
    }
}
