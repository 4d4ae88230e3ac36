// The shell core: a page call's way to its command, permission requests, single instance,
// setup failures and the end of the application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "assembled_app.hpp"
#include "assembly/main_window.hpp"
#include "assembly/packaged_context.hpp"
#include "assembly/workspace.hpp"
#include "common/build_config.hpp"
#include "platform/page/navigation.hpp"
#include "settings/settings_commands.hpp"

using namespace pindrel;
using nlohmann::ordered_json;
using platform::AppHandle;
using platform::CommandResult;
using platform::null::NullBackend;
using test_support::AssembledApp;

namespace {

const std::string domain = build_config::service_domain;
// An origin outside the service's domain: the pages there get nothing until a test calls
// `allow_workspace` for it.
const std::string granted = "https://acme.example.com";

}  // namespace

// Two applications, one after the other: the first fails in setup, the second runs until its main
// window is closed.
TEST(Shell, SetupFailureIsFatalAndALastClosedWindowEndsTheLoop) {
    {
        platform::Builder builder(std::make_unique<NullBackend>(NullBackend::Options{}));
        builder.setup([](const platform::AppHandle&) -> platform::Result<void> {
            return platform::fail("tray icon: no tray");
        });
        auto context = make_packaged_context();
        auto app = builder.build(std::move(*context));
        ASSERT_TRUE(app);
        ::testing::internal::CaptureStderr();
        // The failure comes back as an exit code and a line on stderr, not as an exception.
        // Capturing starts just before run, so output from building is not part of the comparison.
        EXPECT_EQ(app->run(), 101);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Failed to setup app: tray icon: no tray\n");
    }
    {
        auto backend = std::make_unique<NullBackend>(NullBackend::Options{});
        // The builder takes ownership of the backend, so the test keeps a plain pointer to drive
        // it; it may be used only while the application lives.
        auto* null = backend.get();
        platform::Builder builder(std::move(backend));
        std::vector<platform::WindowEventKind> seen;
        builder.on_window_event(
            [&](const platform::AppHandle&, platform::Window& w, platform::WindowEvent& e) {
                // Keeps the main window's events only, so another window could not disturb the
                // exact sequence checked below.
                if (w.label() == "main") seen.push_back(e.kind);
            });
        auto app = builder.build(*make_packaged_context());
        // Posted before run, so the close happens inside the loop. The window is looked up when
        // the task runs, not when it is posted.
        null->post([null] { ASSERT_TRUE(null->window("main")->close()); });
        // Closing the last window ends the loop with 0; tests that leave a window open expect
        // `idle_exit_code` instead.
        EXPECT_EQ(app->run(), 0);
        EXPECT_THAT(seen, ::testing::ElementsAre(platform::WindowEventKind::close_requested,
                                                 platform::WindowEventKind::destroyed));
        // The destroyed window must also be gone from the lookup, so no caller gets a pointer to
        // it.
        EXPECT_EQ(app->handle().window("main"), nullptr);
    }
}

namespace {
// Shared state that notes the thread it is destroyed on.
struct DestroyedOn {
    // The thread's id lives outside the state, because it is read after the state is gone. The
    // default gives the destructor something to write to even if the test never puts in its own
    // pointer.
    std::shared_ptr<std::thread::id> where = std::make_shared<std::thread::id>();
    ~DestroyedOn() { *where = std::this_thread::get_id(); }
};
}  // namespace

// A worker holding the application for a step when the main thread ends it: the end waits for
// it, and the shell core with its backend and state goes on the main thread; afterwards weak
// handles no longer lock.
TEST(Shell, TheCoreIsDestroyedOnTheMainThreadAndWeakHandlesEndWithIt) {
    auto where = std::make_shared<std::thread::id>();
    std::optional<platform::WeakAppHandle> weak;
    // Starts true so that the last check passes only if the lock was really tried and failed.
    std::atomic<bool> holding{false}, release{false}, locked_after_end{true};
    std::thread worker;
    {
        platform::Builder builder(std::make_unique<NullBackend>(NullBackend::Options{}));
        builder.manage<DestroyedOn>();
        auto built = builder.build(*make_packaged_context());
        ASSERT_TRUE(built);
        // In an optional, so the application can be ended by reset at a chosen moment while the
        // threads around it still run.
        std::optional<platform::App> app(std::move(*built));
        // Makes the state write into the test's own id when it is destroyed.
        app->handle().state<DestroyedOn>().where = where;
        weak.emplace(app->handle().weak());
        worker = std::thread([&] {
            // The strong handle lives until the lambda returns, so it is let go on the worker
            // thread. That is the moment at which the core could wrongly be destroyed there.
            auto strong = weak->lock();
            holding = strong.has_value();
            while (!release) std::this_thread::yield();
        });
        while (!holding) std::this_thread::yield();
        // Started only once the worker holds its handle. The delay gives the reset below time to
        // begin waiting before the worker is released, so the wait itself is exercised.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release = true;
        });
        app.reset();  // waits for the worker's step
        releaser.join();
        // Asked right after the end, with the weak handle still at hand: it has to give nothing
        // back.
        locked_after_end = weak->lock().has_value();
    }
    // The worker is finished before the ids are compared, so nothing it still does can change the
    // result.
    worker.join();
    EXPECT_EQ(*where, std::this_thread::get_id());
    EXPECT_FALSE(locked_after_end);
}

// The process that finds another instance passes its start on and ends before it brings up a
// window, a tray or the display.
TEST(SingleInstance, ALaterProcessHandsOverAndEndsWithZero) {
    NullBackend::Options options;
    // Makes the backend behave as if another instance were already running.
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

// A later start that comes before setup is done waits for it: it is handed over once, after
// setup, to the window setup made and put away (a minimized start), with the desktop's token.
TEST(SingleInstance, AStartBeforeSetupIsDoneIsHandedOverOnceAfterIt) {
    // Both moments lie before setup is done: one before run is called, the other from inside the
    // setup callback.
    for (const bool during_setup : {false, true}) {
        SCOPED_TRACE(during_setup ? "while setup runs" : "before the loop runs");
        test_support::TestFolder folder;
        NullBackend::Options options;
        options.config_home = folder.path();
        options.arguments = {"pindrel", "--minimized"};
        auto backend = std::make_unique<NullBackend>(options);
        auto* null = backend.get();
        const platform::SecondStart start{{"pindrel"}, "/somewhere", "launch-token"};
        platform::Builder builder = assemble(std::move(backend));
        // Declared before the application and so destroyed after it, as the application uses its
        // services.
        test_support::QuietUpdates updates;
        builder.manage<updater::UpdateServices>(updates.services());
        bool set_up = false;
        struct Handed {
            bool after_setup;
            bool window_made;
        };
        std::vector<Handed> handed;
        // Notes how far setup had come at the moment of the hand-over, then brings the window up
        // as usual, so the checks after run can see its effect.
        builder.single_instance([&](const AppHandle& app, platform::SecondStart given) {
            handed.push_back({set_up, app.window("main") != nullptr});
            show_main_window(app, given.activation_token);
        });
        builder.setup([&](const AppHandle& app) {
            // Arrives before `setup_app` has run; a handler called at once would find `set_up`
            // still false and be caught by the checks below.
            if (during_setup) null->second_start(start);
            auto done = setup_app(app);
            // Set after `setup_app` returns, so a hand-over from the middle of setup would count
            // as too early.
            set_up = true;
            return done;
        });
        auto app = builder.build(*make_packaged_context());
        ASSERT_TRUE(app);
        if (!during_setup) null->second_start(start);
        EXPECT_EQ(app->run(), NullBackend::idle_exit_code);

        // One start has to give one hand-over, whether it was kept back or not; the entry read
        // below also has to exist.
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_TRUE(handed[0].after_setup);
        EXPECT_TRUE(handed[0].window_made);
        auto main = null->window("main");
        ASSERT_NE(main, nullptr);
        EXPECT_TRUE(main->visible && main->focused) << "brought up after setup put it away";
        // The token travels from the start through the handler to the window; losing it on the way
        // leaves another value here.
        EXPECT_EQ(main->focus_token, "launch-token");
    }
}

// Calls the engine cannot credit to the page the window shows change nothing, whatever they ask.
TEST(Bridge, StaleSubframeAndLeavingCallsChangeNothing) {
    AssembledApp app;
    app.run([&](const AppHandle& handle, NullBackend& backend) {
        const std::string chooser = "pindrel://localhost/index.html";
        const std::string site = "https://evil.example.org/";
        // The first and third rows carry the chooser's own address, which may normally make these
        // calls. Only the frame or the leaving flag can be the reason they are refused.
        const platform::PageFacts refused_facts[] = {
            {"main", chooser, false, chooser, false},                            // a frame
            {"main", site, true, chooser + "?reset=1", false},                   // gone
            {"main", chooser, true, chooser, true},                              // leaving
            {"settings", "pindrel://localhost/settings.html", true, "", false},  // not committed
        };
        // The last row speaks for the settings window, so that window has to be open.
        settings::open_settings_window(handle);
        for (const auto& facts : refused_facts) {
            SCOPED_TRACE(facts.document_url + " in " + facts.window);
            // The three commands would each leave a different trace: a settings file, a granted
            // site and a notice. The checks after the loop look for one trace each.
            EXPECT_EQ(
                backend.call("set_setting", R"({"key":"notify_app","value":false})", facts).error(),
                "Command set_setting not allowed by ACL");
            EXPECT_EQ(
                backend.call("allow_workspace", R"({"origin":"https://evil.example.org"})", facts)
                    .error(),
                "Command allow_workspace not allowed by ACL");
            EXPECT_EQ(
                backend.call("desktop_notify", R"({"kind":"app","title":"t","body":"b"})", facts)
                    .error(),
                "Command desktop_notify not allowed by ACL");
            EXPECT_FALSE(
                backend.permission_request(facts, platform::PermissionKind::notifications));
        }
        EXPECT_FALSE(std::filesystem::exists(app.settings_file()));
        EXPECT_TRUE(backend.record()->notifier.notices().empty());
        // Asks about the very origin the refused `allow_workspace` calls named, so a grant that
        // slipped through would show here.
        EXPECT_FALSE(backend.may_notify("main", site + "app")) << "not granted";
    });
}

// The permission check comes before the arguments are read; oversized arguments are refused
// unread.
TEST(Bridge, PermissionBeforeArgumentsAndASizeLimit) {
    AssembledApp app;
    app.run([&](const AppHandle&, NullBackend& backend) {
        const platform::PageFacts workspace{"main", "https://acme." + domain + "/app", true,
                                            "https://acme." + domain + "/app", false};
        const platform::PageFacts chooser{"main", "pindrel://localhost/index.html", true,
                                          "pindrel://localhost/index.html", false};
        // The pad alone is as long as the limit, and the text around it adds 43 bytes, so the
        // whole is over.
        const std::string huge = R"({"key":"notify_app","value":false,"pad":")" +
                                 std::string(platform::max_call_arguments, 'x') + R"("})";
        // So many open brackets would nest very deeply if they were parsed; the refusal has to
        // come before any parsing.
        const std::string deep = std::string(100000, '[');  // not even JSON
        // Too large, too deep and cut short: the same permission error for all three shows that
        // the arguments played no part in it.
        for (const auto& args : {huge, deep, std::string("{")}) {
            EXPECT_EQ(backend.call("set_setting", args, workspace).error(),
                      "Command set_setting not allowed by ACL");
        }
        // The same text from a page that may make the call gets past the permission check and
        // fails on its size.
        EXPECT_EQ(backend.call("set_setting", huge, chooser).error(),
                  "invalid args for command `set_setting`: larger than 1 MiB");
        EXPECT_FALSE(std::filesystem::exists(app.settings_file())) << "the body did not run";
        // Just under the limit is read as usual.
        const std::string padded = R"({"key":"notify_app","value":false,"pad":")" +
                                   std::string(platform::max_call_arguments - 64, 'x') + R"("})";
        ASSERT_LE(padded.size(), platform::max_call_arguments);
        auto view = backend.call("set_setting", padded, chooser);
        ASSERT_TRUE(view) << view.error();
        // The extra "pad" key does not disturb the command, and the answer already shows the new
        // value.
        EXPECT_EQ((*view)["notify_app"], false);
    });
}

TEST(Bridge, ACommandThatThrowsAnswersAnErrorAndTheLoopGoesOn) {
    auto backend = std::make_unique<NullBackend>(NullBackend::Options{});
    auto* null_backend = backend.get();
    platform::Builder builder(std::move(backend));
    int calls = 0;
    // Stands in for the application's commands. It counts before it throws, so the failing call is
    // part of the total checked at the end.
    builder.commands(
        [&](const AppHandle&, const platform::Invocation& call) -> std::optional<CommandResult> {
            ++calls;
            // The exception's own text must not reach the page, which is told only that the
            // command failed.
            if (call.command == "close_settings") throw std::runtime_error("broken");
            return ordered_json(nullptr);
        });
    auto context = make_packaged_context();
    ASSERT_TRUE(context);
    auto built = builder.build(std::move(*context));
    ASSERT_TRUE(built);
    const platform::PageFacts chooser{"main", "pindrel://localhost/index.html", true,
                                      "pindrel://localhost/index.html", false};
    null_backend->post([&] {
        EXPECT_EQ(null_backend->call("close_settings", "{}", chooser).error(),
                  "Command close_settings failed");
        // The call after the throw has to work as usual: the exception ended one command and not
        // the loop.
        EXPECT_TRUE(null_backend->call("get_settings", "{}", chooser));
    });
    EXPECT_EQ(built->run(), NullBackend::idle_exit_code);
    EXPECT_EQ(calls, 2);
}

// Camera and microphone are never granted outright: the pages that may make calls ask the user
// (the question's own rules are tested with it).
TEST(PermissionRequests, OnlyNotificationsAndCallsForThePagesThatHoldThem) {
    using Kind = platform::PermissionKind;
    const std::string workspace = "https://acme." + domain + "/app";
    // The notifications column is answered at once. The calls column means that a question
    // appears, not that access is given.
    const struct {
        const char* why;
        const char* window;
        std::string page;
        bool notifications;
        bool calls;  // camera and microphone: the user is asked
    } cases[] = {
        {"service workspace in main", "main", workspace, true, true},
        {"granted workspace in main", "main", granted + "/app", true, true},
        {"ungranted site in main", "main", "https://evil.example.org/", false, false},
        {"the chooser in main", "main", "pindrel://localhost/index.html", true, false},
        {"settings page", "settings", "pindrel://localhost/settings.html", false, false},
    };
    AssembledApp app;
    app.run([&](const AppHandle& handle, NullBackend& backend) {
        settings::open_settings_window(handle);
        // Granted before the loop, because the second row needs it; the ungranted row uses another
        // site.
        ASSERT_TRUE(allow_workspace(handle, granted));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.why);
            // The page is the main frame, is what the window shows and is not leaving, so only
            // window and address decide.
            const platform::PageFacts facts{c.window, c.page, true, c.page, false};
            EXPECT_EQ(backend.permission_request(facts, Kind::notifications), c.notifications);
            // Camera and microphone belong here even for pages that may make calls: this path
            // never grants them, and only a media request can put the question to the user.
            for (auto never : {Kind::camera, Kind::microphone, Kind::display_capture,
                               Kind::geolocation, Kind::pointer_lock, Kind::clipboard_read,
                               Kind::device_enumeration, Kind::media_keys})
                EXPECT_FALSE(backend.permission_request(facts, never));
            // A page on its way out is refused at once, so no question outlives the page that
            // asked.
            auto leaving = facts;
            leaving.leaving = true;
            EXPECT_EQ(backend.media_request(leaving, true, true)->answer,
                      std::optional<bool>(false));
            auto& window = *backend.window(c.window);
            auto calls = backend.media_request(facts, true, true);
            // Pages that may not make calls are refused without a question, so they cannot bother
            // the user.
            EXPECT_EQ(static_cast<bool>(window.question), c.calls);
            if (c.calls) {
                // Zero answers means the request is still open while the question is shown.
                // Answering it also clears it, so the next row in the same window starts without
                // an old question.
                EXPECT_EQ(calls->answers, 0);
                ASSERT_TRUE(window.answer(platform::QuestionAnswer::none));
            }
            // Refused in both ways: at once where no question was allowed, and through the answer
            // "none" where one was.
            EXPECT_EQ(calls->answer, std::optional<bool>(false));
        }
    });
}

// The Badging API is for the pages that may use the web Notification API, from their own main
// frame, while they are the window's page; the engine is told which pages those are.
TEST(Badge, CallsFromThePagesThatHoldNotifications) {
    const std::string workspace = "https://acme." + domain + "/app";
    AssembledApp app;
    app.run([&](const AppHandle& handle, NullBackend& backend) {
        settings::open_settings_window(handle);
        // The domain itself is listed beside the pattern for its subdomains. The granted workspace
        // is missing, as the grant comes only further down.
        EXPECT_THAT(
            backend.badge_pages("main"),
            testing::UnorderedElementsAre("pindrel://localhost/*", "https://*." + domain + "/*",
                                          "https://" + domain + "/*"));
        EXPECT_THAT(backend.badge_pages("settings"), testing::IsEmpty());
        ASSERT_TRUE(allow_workspace(handle, granted));
        // A grant made while the application runs has to reach the engine's list as well, without
        // a restart.
        EXPECT_THAT(backend.badge_pages("main"), testing::Contains(granted + "/*"));

        // A number gives a counted badge and no contents a plain flag. The text "3" is not
        // converted; it fails with an error of its own, unlike the refusal of a page that may not
        // call.
        EXPECT_EQ(backend.badge_call("main", workspace, {{"contents", 3}}),
                  platform::counted_badge(3));
        EXPECT_EQ(backend.badge_call("main", granted + "/inbox", ordered_json::object()),
                  platform::flag_badge);
        EXPECT_EQ(backend.badge_call("main", workspace, {{"contents", "3"}}).error(),
                  "Not a badge");
        const struct {
            const char* why;
            platform::PageFacts from;
        } refused[] = {
            {"ungranted site",
             {"main", "https://evil.example.org/", true, "https://evil.example.org/", false}},
            {"settings window",
             {"settings", "pindrel://localhost/settings.html", true,
              "pindrel://localhost/settings.html", false}},
            {"frame in the workspace", {"main", workspace, false, workspace, false}},
            {"page that has gone", {"main", workspace, true, granted + "/", false}},
            {"page that is leaving", {"main", workspace, true, workspace, true}},
        };
        for (const auto& c : refused) {
            // The contents are valid in all rows, so the refusal can come only from who is
            // calling.
            auto answer = backend.badge_call_from(c.from, {{"contents", 3}});
            ASSERT_FALSE(answer) << c.why;
            EXPECT_EQ(answer.error(), "The page may not show a badge") << c.why;
        }
    });
}

// The main window's own sites are those its permission sets admit: the service's domains from
// the start, a workspace once it is granted; the settings window has none.
TEST(Navigation, TheWindowsOwnSitesAreThoseItsPermissionSetsAdmit) {
    using platform::NavigationKind;
    using platform::NavigationVerdict;
    const std::string service_page = "https://" + domain + "/app";
    AssembledApp app;
    app.run([&](const AppHandle& handle, NullBackend& backend) {
        // Only the window and the target vary; each call is a link the user clicked on a service
        // page.
        const auto clicked = [&](const std::string& window, const std::string& url) {
            return backend.navigation({.kind = NavigationKind::link,
                                       .url = url,
                                       .current_url = service_page,
                                       .user_gesture = true,
                                       .window = window});
        };
        EXPECT_EQ(clicked("main", "https://eu." + domain + "/x"), NavigationVerdict::allow);
        // A site that is not the window's own is opened outside and not blocked.
        EXPECT_EQ(clicked("main", granted + "/app"), NavigationVerdict::open_externally);
        EXPECT_EQ(backend.foreign_origin("main", service_page), std::nullopt);
        // The answer is the origin alone, with the path "/app" dropped; the window's own sites
        // give no value.
        EXPECT_EQ(backend.foreign_origin("main", granted + "/app"), granted);

        ASSERT_TRUE(allow_workspace(handle, granted));
        // The same click as before the grant, now allowed: the verdict follows the permission sets
        // as they stand at the time of the call.
        EXPECT_EQ(clicked("main", granted + "/app"), NavigationVerdict::allow);
        EXPECT_EQ(backend.foreign_origin("main", granted + "/app"), std::nullopt);
        // The grant is the main window's; a window it does not list has no sites of its own.
        EXPECT_EQ(clicked("settings", granted + "/app"), NavigationVerdict::open_externally);
        // The service page is the main window's own but foreign to the settings window, as sites
        // belong to a window and not to the application.
        EXPECT_EQ(backend.foreign_origin("settings", service_page), "https://" + domain);
        EXPECT_EQ(backend.foreign_origin("main", "https://login.example.net/a"),
                  "https://login.example.net");
    });
}

// Tokens from the bus reach the display only when they look like what desktops make.
TEST(Window, ActivationTokensAreShortPrintableAscii) {
    using platform::usable_activation_token;
    EXPECT_TRUE(usable_activation_token("gnome-shell/Pindrel/1234-0-host_TIME56789"));
    // The limit itself still passes and one byte more does not, which pins the comparison on both
    // sides.
    EXPECT_TRUE(usable_activation_token(std::string(platform::max_activation_token_bytes, 'a')));
    EXPECT_FALSE(usable_activation_token(""));
    EXPECT_FALSE(
        usable_activation_token(std::string(platform::max_activation_token_bytes + 1, 'a')));
    // The NUL case needs its length spelled out: made from a plain literal, the view would stop
    // before the NUL and only "a" would be tested. The last token is printable text but not ASCII.
    const std::string_view bad_tokens[] = {"a b", "a\nb", std::string_view("a\0b", 3),
                                           "caf\xc3\xa9"};
    for (const std::string_view bad : bad_tokens) EXPECT_FALSE(usable_activation_token(bad)) << bad;
}
