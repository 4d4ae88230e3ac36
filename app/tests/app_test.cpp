/*
 * Runs the application from packaged context to exit code on NullBackend and checks what it
 * showed, wrote and returned. Cases that use AssembledApp write the settings file or change
 * options() first, since both are read during the start, and then call run_process: its callback
 * acts on the backend inside the loop, and record() tells afterwards what remains. The Shell cases
 * work one level lower and give platform::Builder their own setup, event handler or managed state
 * in place of the application's. One case checks the packaged context itself, because the others
 * build on its identifier, window label and icons.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "assembled_app.hpp"
#include "lib/app.hpp"
#include "lib/build_config.hpp"
#include "lib/packaged_context.hpp"
#include "platform/null/null_backend.hpp"
#include "settings/settings_state.hpp"
#include "settings/settings_store.hpp"
#include "test_folder.hpp"

using namespace pindrel;
using platform::null::NullBackend;
using platform::null::NullWindow;
using settings::Settings;
using settings::SettingsState;
using test_support::AssembledApp;
using ::testing::HasSubstr;

TEST(PackagedContext, HoldsIdentityWindowPagesIconsAndPermissionSets) {
    auto context = make_packaged_context();
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_EQ(context->identity.identifier, "com.pindrel.desktop");
    EXPECT_EQ(context->identity.product_name, "Pindrel");
    EXPECT_EQ(context->identity.version, build_config::version);
    EXPECT_EQ(context->identity.program, build_config::program_name);

    ASSERT_EQ(context->windows.size(), 1u);
    const auto& main = context->windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Pindrel");
    EXPECT_EQ(main.url, "index.html");
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(main.inner_size, (platform::Size{1280, 820}));
    EXPECT_EQ(main.min_inner_size, (platform::Size{900, 600}));
    EXPECT_TRUE(main.centered && main.visible && main.resizable && main.focus);

    for (const char* page : {"index.html", "settings.html", "logo.png"})
        EXPECT_NE(context->page(page), nullptr) << page;
    EXPECT_EQ(context->page("index.html")->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(context->page("logo.png")->content_type, "image/png");
    // A name that is not packaged must give null rather than fall back to a page such as
    // index.html.
    EXPECT_EQ(context->page("main.cpp"), nullptr);

    std::vector<int> sizes;
    for (const auto& icon : context->window_icons) {
        sizes.push_back(icon.size);
        // Has to stop the test when it fails, because the next line reads bytes 1 to 3 of the
        // buffer.
        ASSERT_GT(icon.png.size(), 8u);
        // A PNG file starts with one non-text byte and then the letters "PNG", hence the offset of
        // 1.
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(icon.png.data()) + 1, 3), "PNG");
    }
    EXPECT_THAT(sizes, ::testing::IsSupersetOf({16, 24, 32, 48, 64, 256}));

    const std::string domain = build_config::service_domain;
    // The sets are read by index below, so their order is part of what is checked: local pages
    // first, then the service.
    ASSERT_EQ(context->permission_sets.size(), 2u);
    const auto& local = context->permission_sets[0];
    EXPECT_EQ(local.identifier, "local-windows");
    EXPECT_THAT(local.windows, ::testing::ElementsAre("main", "settings"));
    EXPECT_TRUE(local.local);
    EXPECT_TRUE(local.remote.empty());
    EXPECT_THAT(local.permissions,
                ::testing::IsSupersetOf({"allow-allow-workspace", "allow-change-workspace",
                                         "allow-check-for-updates", "allow-close-settings",
                                         "allow-get-settings", "allow-set-setting"}));
    // This set covers both windows, so the permission would reach the settings window too if it
    // were listed here.
    EXPECT_THAT(local.permissions, ::testing::Not(::testing::Contains("allow-desktop-notify")));
    const auto& service = context->permission_sets[1];
    EXPECT_EQ(service.identifier, "service-workspace");
    EXPECT_THAT(service.windows, ::testing::ElementsAre("main"));
    // Two patterns are needed: the wildcard one has a dot before the domain, so the bare domain
    // does not match it.
    EXPECT_THAT(service.remote, ::testing::ElementsAre("https://*." + domain, "https://" + domain));
    // An exact list, unlike the superset check for local pages: any permission added for remote
    // pages has to be added here as well.
    EXPECT_THAT(service.permissions, ::testing::UnorderedElementsAre(
                                         "notification:default", "allow-desktop-notify",
                                         "allow-install-update", "allow-pending-update-version"));

    ASSERT_EQ(context->updates.endpoints.size(), 1u);
    EXPECT_EQ(context->updates.endpoints[0], build_config::update_endpoint);
    EXPECT_EQ(context->updates.public_key.size(), 152u);
    EXPECT_EQ(context->updates.windows_install_mode, "passive");
}

TEST(App, StartsWithTheMainWindowAndWritesNothing) {
    AssembledApp app;
    int code = app.run_process([](NullBackend& backend) {
        auto main = backend.window("main");
        // A failed ASSERT leaves only this callback. The exit request below is then skipped, so
        // the check of the exit code fails too.
        ASSERT_NE(main, nullptr);
        EXPECT_TRUE(main->visible);
        EXPECT_EQ(main->url, "index.html");
        backend.request_exit(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(app.record().windows.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(app.settings_file()));
    // The folder is checked as well as the file, since creating it early would already be a write
    // on a start with default settings.
    EXPECT_FALSE(std::filesystem::exists(app.settings_file().parent_path()));
}

TEST(App, SetupRegistersTheSettingsFromTheFile) {
    pindrel::test_support::TestFolder folder;
    // The path is the configuration home, then the identifier from the packaged context, then the
    // file name. It must be written before the run, as setup reads it.
    pindrel::test_support::write_text(folder.path() / "com.pindrel.desktop" / "settings.json",
                                      R"({"notify_calls": false})");
    NullBackend::Options options;
    options.config_home = folder.path();
    platform::Builder builder(std::make_unique<NullBackend>(options));
    Settings seen;
    builder.setup([&](const platform::AppHandle& handle) -> platform::Result<void> {
        // Goes first because it registers the SettingsState read on the next line. Its result is
        // handed on afterwards, so a failed setup still counts as one.
        auto done = setup_app(handle);
        seen = handle.state<SettingsState>().snapshot();
        return done;
    });
    auto app = builder.build(*make_packaged_context());
    ASSERT_TRUE(app);
    app->run();
    // A key missing from the file keeps its default, so only the one named in the file differs.
    Settings expected;
    expected.notify_calls = false;
    EXPECT_EQ(seen, expected);
}

TEST(App, StartMinimizedNeedsBothTheSettingAndTheExactFlag) {
    struct Case {
        // Null writes no settings file, so the defaults apply; start_minimized is on by default,
        // which is why the second case is hidden.
        const char* file;
        std::vector<std::string> arguments;
        bool visible;
    };
    // The flag also works after another argument, but only when spelled exactly: a capital letter
    // or "=1" leaves the window visible.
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
        AssembledApp app(options);
        if (c.file) pindrel::test_support::write_text(app.settings_file(), c.file);
        // Starts as the opposite of the expected value, so a callback that never ran fails the
        // check. For a case expecting false it starts as true and must be overwritten.
        bool visible = !c.visible;
        EXPECT_EQ(app.run_process([&](NullBackend& b) { visible = b.window("main")->visible; }),
                  NullBackend::idle_exit_code);
        EXPECT_EQ(visible, c.visible);
    }
}

TEST(App, ClosingTheMainWindowHidesOrQuitsByCloseToTray) {
    {
        AssembledApp app;
        // Closing only asks: close() succeeds although the application answers by hiding the
        // window, and the loop goes on.
        int code = app.run_process([](NullBackend& b) { ASSERT_TRUE(b.window("main")->close()); });
        EXPECT_EQ(code, NullBackend::idle_exit_code) << "still running";
        auto main = app.record().window("main");
        EXPECT_FALSE(main->visible);
        EXPECT_FALSE(main->destroyed);
    }
    {
        AssembledApp app;
        pindrel::test_support::write_text(app.settings_file(), R"({"close_to_tray": false})");
        EXPECT_EQ(app.run_process([](NullBackend& b) { ASSERT_TRUE(b.window("main")->close()); }),
                  0);
    }
}

TEST(App, ExitCodesOfAFailedStart) {
    {
        AssembledApp app;
        ::testing::internal::CaptureStderr();
        // The empty first argument means no work inside the loop; the second one replaces the
        // function that makes the context.
        int code = app.run_process({}, [] {
            return platform::Result<platform::Context>(platform::fail("bad permission set"));
        });
        // Ends the capture right after the run, so the text holds only what the run wrote to
        // stderr.
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 101);
        EXPECT_THAT(err, HasSubstr("generated context failed during creation"));
        EXPECT_THAT(err, HasSubstr("bad permission set"));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line";
        // The context is made before the backend is initialized, so a bad one leaves the backend
        // untouched.
        EXPECT_FALSE(app.record().initialized);
    }
    {
        AssembledApp app;
        // Has to be set before run_process, which starts the backend with these options.
        app.options().initialize_error = platform::Error{"cannot open a display"};
        ::testing::internal::CaptureStderr();
        int code = app.run_process();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 101);
        EXPECT_EQ(err, "error while running Pindrel: cannot open a display\n");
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
        // The message is built up in layers: the general prefix, the label of the window that
        // failed, then the backend's own text.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "error while running Pindrel: cannot create the window 'main': "
                  "no display connection\n");
        EXPECT_EQ(app.record().tray, nullptr) << "setup did not run";
    }
    {
        AssembledApp app;
        ::testing::internal::CaptureStderr();
        int code = app.run_process({}, [] {
            auto context = make_packaged_context();
            // Without icons the context is still valid enough to build, so the failure comes
            // later, at the point where an icon is needed.
            if (context) context->window_icons.clear();
            return context;
        });
        EXPECT_EQ(code, 101);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app icon\n");
        EXPECT_EQ(app.record().tray, nullptr);
    }
}

TEST(Shell, SetupFailureIsFatalAndALastClosedWindowEndsTheLoop) {
    {
        platform::Builder builder(std::make_unique<NullBackend>(NullBackend::Options{}));
        builder.setup([](const platform::AppHandle&) -> platform::Result<void> {
            return platform::fail("tray icon: no tray");
        });
        auto context = make_packaged_context();
        auto app = builder.build(std::move(*context));
        // The build succeeds because setup runs only inside run(); its error therefore shows up as
        // an exit code and not here.
        ASSERT_TRUE(app);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(app->run(), 101);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Failed to setup app: tray icon: no tray\n");
    }
    {
        auto backend = std::make_unique<NullBackend>(NullBackend::Options{});
        // Taken before the builder becomes the owner. Moving the unique_ptr does not move the
        // backend, so the pointer holds for as long as the application does.
        auto* null = backend.get();
        platform::Builder builder(std::move(backend));
        std::vector<platform::WindowEventKind> seen;
        builder.on_window_event(
            [&](const platform::AppHandle&, platform::Window& w, platform::WindowEvent& e) {
                if (w.label() == "main") seen.push_back(e.kind);
            });
        auto app = builder.build(*make_packaged_context());
        // Queued before run() and carried out by the loop, when the main window exists.
        null->post([null] { ASSERT_TRUE(null->window("main")->close()); });
        // No handler holds the close back here, unlike in the application with its tray setting,
        // so the window goes and the loop ends with 0.
        EXPECT_EQ(app->run(), 0);
        EXPECT_THAT(seen, ::testing::ElementsAre(platform::WindowEventKind::close_requested,
                                                 platform::WindowEventKind::destroyed));
        EXPECT_EQ(app->handle().window("main"), nullptr);
    }
}

// A finished or failed download says so in an app notice whose click opens the folder; the
// notification switches apply.
TEST(App, DownloadsEndWithANoticeThatOpensTheFolder) {
    const platform::DownloadOutcome saved{.completed = true,
                                          .file = "/home/u/Downloads/report (1).pdf",
                                          .folder = "/home/u/Downloads",
                                          .name = "report (1).pdf"};
    platform::DownloadOutcome failed = saved;
    failed.completed = false;
    {
        AssembledApp app;
        app.run_process([&](NullBackend& b) {
            b.download_finished(saved);
            b.download_finished(failed);
        });
        auto notices = app.record().notifier.notices();
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(notices[0].title, "Download complete");
        // Only the last part of the folder is shown: "/home/u/Downloads" becomes "Downloads".
        EXPECT_EQ(notices[0].body, "report (1).pdf was saved in Downloads.");
        EXPECT_EQ(notices[1].title, "Download failed");
        EXPECT_EQ(notices[1].body, "report (1).pdf could not be saved.");
        EXPECT_TRUE(app.record().opened_externally.empty()) << "nothing opens by itself";
    }
    {
        AssembledApp app;
        app.run_process([&](NullBackend& b) {
            b.download_finished(saved);
            auto notices = b.record()->notifier.notices();
            ASSERT_EQ(notices.size(), 1u);
            ASSERT_TRUE(notices[0].on_click);
            notices[0].on_click();  // the folder opens on the main thread, after this task
        });
        EXPECT_THAT(app.record().opened_externally,
                    ::testing::ElementsAre("file:///home/u/Downloads"));
    }
    {
        AssembledApp app;
        pindrel::test_support::write_text(app.settings_file(), R"({"notify_app": false})");
        app.run_process([&](NullBackend& b) { b.download_finished(saved); });
        EXPECT_TRUE(app.record().notifier.notices().empty());
    }
}

namespace {
// Shared state that notes the thread it is destroyed on.
struct DestroyedOn {
    // Shared with the test, because the id is written while this object is going away and read
    // after that. A default id equals that of no running thread.
    std::shared_ptr<std::thread::id> where = std::make_shared<std::thread::id>();
    ~DestroyedOn() { *where = std::this_thread::get_id(); }
};
}  // namespace

// A worker holding the application for a step when the main thread ends it: the end waits for
// it, and the shell core with its backend and state goes on the main thread; afterwards weak
// handles no longer lock.
TEST(Shell, TheCoreIsDestroyedOnTheMainThreadAndWeakHandlesEndWithIt) {
    auto where = std::make_shared<std::thread::id>();
    // Lives outside the block so that it outlasts the application, and is optional because it can
    // be filled only once there is one.
    std::optional<platform::WeakAppHandle> weak;
    // locked_after_end starts as true, so the last check passes only if the lock was tried and
    // failed.
    std::atomic<bool> holding{false}, release{false}, locked_after_end{true};
    std::thread worker;
    {
        platform::Builder builder(std::make_unique<NullBackend>(NullBackend::Options{}));
        builder.manage<DestroyedOn>();
        auto built = builder.build(*make_packaged_context());
        ASSERT_TRUE(built);
        // Held in an optional so that reset() can end the application at a chosen point while the
        // block goes on.
        std::optional<platform::App> app(std::move(*built));
        // Swapped in after the build, so a copy destroyed while building would not write into the
        // id that is checked.
        app->handle().state<DestroyedOn>().where = where;
        weak.emplace(app->handle().weak());
        worker = std::thread([&] {
            auto strong = weak->lock();
            holding = strong.has_value();
            while (!release) std::this_thread::yield();
        });
        while (!holding) std::this_thread::yield();
        // The main thread is blocked in reset() and cannot release the worker itself. The pause
        // lets reset() start waiting first; without it the worker could be done before the end
        // begins.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release = true;
        });
        app.reset();  // waits for the worker's step
        // A std::thread that is still joinable when destroyed terminates the process, so this one
        // is joined inside its block.
        releaser.join();
        locked_after_end = weak->lock().has_value();
    }
    worker.join();
    // The worker was the last to let go of a strong handle, yet the destructor must have run here
    // and not on the worker.
    EXPECT_EQ(*where, std::this_thread::get_id());
    EXPECT_FALSE(locked_after_end);
}
