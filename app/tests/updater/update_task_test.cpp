/*
 * Runs the update task inside an assembled application on the null backend, with virtual time and
 * faked update services. A scenario runs on its own thread: it reads the task's next wait from the
 * clock, moves time to the end of that wait, and then looks at the tray item, the notices, the
 * started programs and the counters in the fake services. Asking for the next wait is also how a
 * test knows that the task has finished its previous step, so it comes before each jump in time.
 * Two tests at the end stand apart: one quits during a real stalled transfer, the other checks the
 * arguments handed to a relaunched app.
 */
#include "updater/update_task.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "assembled_app.hpp"
#include "settings/settings_state.hpp"
#include "update_server.hpp"
#include "updater/update_client.hpp"
#include "virtual_clock.hpp"

namespace pindrel::updater {
namespace {

using namespace std::chrono_literals;
using platform::AppHandle;
using platform::null::NullBackend;
using test_support::AssembledApp;
using test_support::VirtualClock;

constexpr const char* up_to_date_title = "Pindrel is up to date";
constexpr const char* failed_title = "Could not check for updates";
constexpr const char* in_use_body =
    "Click here to restart and install now, or it installs when you minimize or close the window.";
constexpr const char* not_in_use_body = "Installing now. Windows will ask for admin confirmation.";

// The feed, the download and the install preparation as the test wants them, observed.
struct FakeUpdates {
    // Taken by the three service functions, which run on the application's threads, and by tests
    // that change several answers while the task is running.
    std::mutex mutex;
    // Signals two different things, a check that has begun and a change of hold, so notifiers wake
    // all waiters and each waiter tests its own condition.
    std::condition_variable changed;
    // Counted when a check begins, before it is held, so a test can wait for a check that is still
    // in progress.
    int checks = 0;
    bool hold = false;                   // a check waits while this is set
    std::optional<std::string> offered;  // the version the feed offers, if any
    bool check_fails = false;
    bool download_fails = false;
    bool install_fails = false;
    // Counts attempts, including those that are then made to fail.
    int prepared = 0;
    std::thread::id prepared_on;    // the thread that verified and wrote the last package
    std::filesystem::path scratch;  // handed out as the installer's scratch folder

    // The caller passes the object's own shared pointer as self. The functions keep a copy of it,
    // so the object lives as long as the application may call them.
    UpdateServices services(std::shared_ptr<Clock> clock, std::shared_ptr<FakeUpdates> self) {
        UpdateServices services;
        services.clock = std::move(clock);
        services.check =
            [self](std::stop_token) -> platform::Result<std::optional<UpdateDescription>> {
            std::unique_lock lock(self->mutex);
            ++self->checks;
            self->changed.notify_all();
            // The wait releases the mutex, so the test can change the answers meanwhile. They are
            // read only after the hold ends, so the check reports the values set by then.
            self->changed.wait(lock, [&] { return !self->hold; });
            using Answer = platform::Result<std::optional<UpdateDescription>>;
            if (self->check_fails) return platform::fail("offline");
            // A success that holds no update. Building it in place keeps the empty inner optional
            // distinct from a failed result.
            if (!self->offered) return Answer(std::in_place, std::nullopt);
            return Answer(std::in_place, UpdateDescription{.version = *self->offered,
                                                           .current_version = "0.1.9",
                                                           .entry = {"https://x/p", "sig"},
                                                           .platform_keys = {"linux-x86_64"},
                                                           .notes = {},
                                                           .pub_date = {}});
        };
        services.download = [self](const UpdateDescription&,
                                   std::stop_token) -> platform::Result<platform::LargeBytes> {
            std::lock_guard lock(self->mutex);
            if (self->download_fails) return platform::fail("404");
            return platform::LargeBytes{'#', '!'};
        };
        services.prepare_install =
            [self](const PendingPair& pair) -> platform::Result<platform::ProgramStart> {
            std::lock_guard lock(self->mutex);
            ++self->prepared;
            // Recorded before the failure test, so a refused preparation also shows which thread
            // it ran on.
            self->prepared_on = std::this_thread::get_id();
            if (self->install_fails) return platform::fail("disk full");
            // The version becomes part of the program's path, so the started program shows which
            // update was installed: 9.9.9 gives /tmp/installer-9.9.9.
            return platform::ProgramStart{
                "/tmp/installer-" + pair.description.version, {"/P"}, "/P", self->scratch};
        };
        return services;
    }
    // Waits in real time, at most 10 s, for at least this many checks. A failed assertion leaves
    // only this helper; the scenario that called it goes on.
    void wait_for_checks(int count) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return checks >= count; }))
            << "checks: " << checks << ", wanted " << count;
    }
    void set_hold(bool value) {
        std::lock_guard lock(mutex);
        hold = value;
        changed.notify_all();
    }
};

class UpdateTask : public ::testing::Test {
  public:
    // Public because the quitting test, which is not part of this fixture, uses the same options.
    // Without them the loop could end by itself while a scenario is still between two steps.
    static NullBackend::Options looping() {
        NullBackend::Options options;
        options.exit_when_idle = false;
        return options;
    }

  protected:
    // Runs the application; `scenario` drives it from a thread of its own while the main
    // thread runs the loop. Answers the loop's exit code.
    int drive(const std::function<void(const AppHandle&, NullBackend&)>& scenario) {
        std::thread driver;
        const int code = app.run([&](const AppHandle& handle, NullBackend& backend) {
            // The driver's own handle: the one given here lives only as long as this call.
            driver = std::thread([&, own = handle] {
                scenario(own, backend);
                // Also reached when an assertion makes the scenario return early, so a failing
                // test does not leave the main loop running for ever.
                own.exit(0);
            });
        });
        // Joined only after the loop has returned, because the scenario needs a running loop for
        // its on_main calls. The join also keeps the captured references valid until the scenario
        // is done.
        driver.join();
        return code;
    }

    // Runs `work` on the main thread and waits for it.
    void on_main(const AppHandle& handle, std::function<void()> work) {
        // Shared with the queued call, which may still run after the wait below has given up.
        // Never call on_main from the main thread: it would wait for work that only it can run.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        handle.run_on_main([work, done] {
            work();
            done->set_value();
        });
        ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    }

    // The task's next wait: how long after now it ends.
    std::chrono::steady_clock::duration next_wait() {
        // m_sleeps holds the number of the last wait seen, so this blocks until the task begins a
        // later one. By then the work between the two waits is over and its results can be
        // examined.
        auto sleep = clock->next_sleep(m_sleeps);
        EXPECT_TRUE(sleep) << "the task did not wait again";
        // Zero matches none of the durations the tests expect, so the comparison in the test fails
        // as well.
        if (!sleep) return {};
        m_sleeps = sleep->number;
        m_deadline = sleep->deadline;
        return sleep->deadline - clock->now();
    }
    // Lets the current wait end by its time.
    void elapse() { clock->advance_to(m_deadline); }
    // Waits (in real time, briefly) for the task to start an installer.
    bool installer_started() {
        // 1000 rounds of 10 ms, so at most about 10 s. Real time is needed because the installer
        // is started without a new wait on the virtual clock.
        for (int i = 0; i < 1000 && app.record().started_programs().empty(); ++i)
            std::this_thread::sleep_for(10ms);
        return !app.record().started_programs().empty();
    }

    // Gives the text and the enabled flag of the tray entry "update", or an empty text and false
    // when there is no such entry.
    std::pair<std::string, bool> update_item() {
        for (const auto& each : app.record().tray->menu->entries())
            if (each.entry.id == "update") return {each.entry.text, each.entry.enabled};
        return {};
    }
    std::vector<std::pair<std::string, std::string>> notices() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& each : app.record().notifier.notices())
            out.emplace_back(each.title, each.body);
        return out;
    }
    // The main thread's id, with the main window in use and the task at its first wait: where
    // the installs below must not prepare.
    std::thread::id main_thread_in_use(const AppHandle& handle) {
        // Set by reference from the main thread; on_main returns only after the work is done, so
        // the value is ready when it is returned. The first wait is consumed here too, so a caller
        // goes straight on to elapse().
        std::thread::id main_thread;
        on_main(handle, [&] { main_thread = std::this_thread::get_id(); });
        set_main_window(handle, true, false);
        next_wait();
        return main_thread;
    }

    void set_main_window(const AppHandle& handle, bool visible, bool minimized) {
        // Windows are changed on the main thread. The task looks at the window when its wait ends,
        // so a test calls this before elapse().
        on_main(handle, [&, visible, minimized] {
            auto main = app.record().window("main");
            if (visible) {
                (void)main->show();
            } else {
                (void)main->hide();
            }
            main->minimized = minimized;
        });
    }

    // The clock and the feed are declared before the application because its builder reads both.
    // They are also destroyed after it, once the task that uses them is gone.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeUpdates> feed = std::make_shared<FakeUpdates>();
    AssembledApp app{looping(), [this](platform::Builder& builder) {
                         builder.manage<UpdateServices>(feed->services(clock, feed));
                     }};

  private:
    // Zero means that no wait has been seen yet, so the first next_wait() finds the task's first
    // one.
    int m_sleeps = 0;
    Clock::time_point m_deadline{};
};

TEST_F(UpdateTask, ChecksAfter20SecondsThenEverySixHoursSilently) {
    drive([&](const AppHandle&, NullBackend&) {
        EXPECT_EQ(next_wait(), 20s);
        elapse();
        EXPECT_EQ(next_wait(), 6h);
        // The count can be read now because the 6 h wait begins only after the check has ended.
        EXPECT_EQ(feed->checks, 1);
        elapse();
        EXPECT_EQ(next_wait(), 6h);
        EXPECT_EQ(feed->checks, 2);
        EXPECT_EQ(update_item(), std::make_pair(std::string("Check for updates"), true));
        EXPECT_TRUE(notices().empty()) << "scheduled checks say nothing";
    });
}

TEST_F(UpdateTask, AClickChecksAtOnceAndTheScheduleRestartsAfterIt) {
    drive([&](const AppHandle& handle, NullBackend&) {
        EXPECT_EQ(next_wait(), 20s);
        // Held before the click, so that the check is certain to be in progress when the item's
        // text is read.
        feed->set_hold(true);
        on_main(handle, [&] { ASSERT_TRUE(app.record().tray->choose("update")); });
        feed->wait_for_checks(1);
        EXPECT_EQ(update_item(), std::make_pair(std::string("Checking for updates\u2026"), false));
        // Several more asks while the check runs: one more check right after it, no more.
        for (int i = 0; i < 3; ++i) on_main(handle, [&] { check_or_install(handle); });
        feed->set_hold(false);
        feed->wait_for_checks(2);
        // Again the full six hours, not what was left of the first 20 s wait.
        EXPECT_EQ(next_wait(), 6h);
        EXPECT_EQ(feed->checks, 2);
        EXPECT_EQ(update_item(), std::make_pair(std::string("Check for updates"), true));
        const std::pair<std::string, std::string> up_to_date{
            up_to_date_title, "You have the latest version (0.1.9)."};
        // Two notices for four requests: one for the click's own check, one for the single check
        // that answers the three requests made meanwhile.
        EXPECT_EQ(notices(), (std::vector{up_to_date, up_to_date}));
    });
}

TEST_F(UpdateTask, OnlyAskedForChecksReportAFailure) {
    feed->check_fails = true;
    drive([&](const AppHandle& handle, NullBackend&) {
        next_wait();
        elapse();
        EXPECT_EQ(next_wait(), 6h);
        // The failure came from the scheduled check, which nobody had asked for.
        EXPECT_TRUE(notices().empty());
        on_main(handle, [&] { check_or_install(handle); });
        EXPECT_EQ(next_wait(), 6h);
        EXPECT_EQ(notices(), (std::vector<std::pair<std::string, std::string>>{
                                 {failed_title, "Check your internet connection and try again."}}));
        // A download that fails is the same failure.
        {
            // The task is waiting here, but the four answers still change under the lock so that a
            // check cannot see only some of them.
            std::lock_guard lock(feed->mutex);
            feed->check_fails = false;
            feed->offered = "9.9.9";
            feed->download_fails = true;
        }
        on_main(handle, [&] { check_or_install(handle); });
        EXPECT_EQ(next_wait(), 6h);
        EXPECT_EQ(notices().size(), 2u);
        EXPECT_EQ(notices().back().first, failed_title);
        // An update whose download failed is not kept as pending, so the item offers a check again
        // and not a restart.
        EXPECT_FALSE(handle.state<PendingUpdate>().version());
        EXPECT_EQ(update_item(), std::make_pair(std::string("Check for updates"), true));
    });
}

TEST_F(UpdateTask, UpdateNoticesFollowBothSwitches) {
    drive([&](const AppHandle& handle, NullBackend&) {
        next_wait();
        // Sets both switches in a single change on the main thread, as a settings window would.
        auto switches = [&](bool notifications, bool notify_updates) {
            on_main(handle, [&] {
                handle.state<settings::SettingsState>().change([&](settings::Settings& s) {
                    s.notifications = notifications;
                    s.notify_updates = notify_updates;
                });
            });
        };
        switches(true, false);
        feed->set_hold(true);
        on_main(handle, [&] { check_or_install(handle); });
        feed->wait_for_checks(1);
        EXPECT_EQ(update_item().first, "Checking for updates\u2026") << "the item still changes";
        feed->set_hold(false);
        // The first check has to end before the switches change; otherwise its notice would be
        // decided under the second setting.
        EXPECT_EQ(next_wait(), 6h);

        switches(false, true);
        {
            std::lock_guard lock(feed->mutex);
            feed->offered = "9.9.9";
        }
        set_main_window(handle, true, false);
        on_main(handle, [&] { check_or_install(handle); });
        // The window is in use, so the found update waits in steps of a minute instead of being
        // installed during the test.
        EXPECT_EQ(next_wait(), 60s);
        EXPECT_EQ(update_item(), std::make_pair(std::string("Restart to update (v9.9.9)"), true));
        // Each switch was off once while the other was on, and neither time was there a notice:
        // both have to be on.
        EXPECT_TRUE(notices().empty());
    });
}

TEST_F(UpdateTask, AnUpdateFoundWhileHiddenInstallsEightSecondsLater) {
    feed->offered = "9.9.9";
    const int code = drive([&](const AppHandle& handle, NullBackend&) {
        // Hidden before the first check, because whether the window is in use decides the length
        // of the wait after the update is found.
        set_main_window(handle, false, false);
        next_wait();
        elapse();
        EXPECT_EQ(next_wait(), 8s);
        EXPECT_EQ(update_item(), std::make_pair(std::string("Restart to update (v9.9.9)"), true));
        EXPECT_EQ(handle.state<PendingUpdate>().version(), "9.9.9");
        ASSERT_EQ(notices().size(), 1u);
        EXPECT_EQ(notices()[0], std::make_pair(std::string("Pindrel 9.9.9 is ready"),
                                               std::string(not_in_use_body)));
        // The 8 s pause has begun but not ended: the user has been told, and nothing has started
        // yet.
        EXPECT_TRUE(app.record().started_programs().empty());
        elapse();
        EXPECT_TRUE(installer_started());
    });
    EXPECT_EQ(code, 0) << "the install ends the application";
    ASSERT_EQ(app.record().started_programs().size(), 1u);
    EXPECT_EQ(app.record().started_programs()[0].program, "/tmp/installer-9.9.9");
}

TEST_F(UpdateTask, AnUpdateFoundWhileInUseWaitsForTheWindowToGo) {
    feed->offered = "9.9.9";
    const int code = drive([&](const AppHandle& handle, NullBackend&) {
        set_main_window(handle, true, false);
        next_wait();
        elapse();
        EXPECT_EQ(next_wait(), 60s) << "in use: tested again each minute, no 8 s pause";
        ASSERT_EQ(notices().size(), 1u);
        EXPECT_EQ(notices()[0].second, in_use_body);
        elapse();
        // A minute has passed with the window still in use, so the task only begins another wait.
        EXPECT_EQ(next_wait(), 60s);
        // Still visible, but minimized, which counts as not in use. Set before the wait ends,
        // since that is when the task looks again.
        set_main_window(handle, true, true);  // minimized
        elapse();
        EXPECT_TRUE(installer_started());
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(app.record().started_programs().size(), 1u);
}

// "Restart to update" installs at once, but not on the main thread: verifying and writing a
// large package would freeze the windows meanwhile. A click on "Check for updates" made while
// the update was being found asked for a check, and installs nothing by itself.
TEST_F(UpdateTask, RestartToUpdateInstallsAtOnceOffTheMainThread) {
    feed->offered = "9.9.9";
    std::thread::id main_thread;
    const int code = drive([&](const AppHandle& handle, NullBackend&) {
        main_thread = main_thread_in_use(handle);
        // Keeps the scheduled check open, so that the click below falls between its start and the
        // moment the update is found.
        feed->set_hold(true);
        elapse();
        feed->wait_for_checks(1);
        on_main(handle, [&] { ASSERT_TRUE(app.record().tray->choose("update")); });
        feed->set_hold(false);
        EXPECT_EQ(next_wait(), 60s) << "the click before the update was found installs nothing";
        EXPECT_TRUE(app.record().started_programs().empty());
        EXPECT_EQ(update_item(), std::make_pair(std::string("Restart to update (v9.9.9)"), true));
        // The same item now stands for installing, so this click starts the installer without any
        // step of the virtual clock.
        on_main(handle, [&] { ASSERT_TRUE(app.record().tray->choose("update")); });
        EXPECT_TRUE(installer_started());
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(app.record().started_programs().size(), 1u);
    EXPECT_EQ(feed->prepared, 1);
    // The window stays in use throughout, so the install can only come from the second click,
    // which was delivered on the main thread. The preparation must nevertheless have run
    // elsewhere.
    EXPECT_NE(feed->prepared_on, main_thread);
}

// A click on the update-ready notice installs the same way, wherever the click is delivered.
TEST_F(UpdateTask, ANoticeClickInstallsOffTheMainThread) {
    feed->offered = "9.9.9";
    std::thread::id main_thread;
    const int code = drive([&](const AppHandle& handle, NullBackend&) {
        main_thread = main_thread_in_use(handle);
        elapse();
        EXPECT_EQ(next_wait(), 60s);
        const auto click = app.record().notifier.notices().at(0).on_click;
        // Delivered on the main thread on purpose: that is where preparing the package within the
        // click would block the windows.
        on_main(handle, [&] { click(""); });
        EXPECT_TRUE(installer_started());
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(feed->prepared, 1);
    EXPECT_NE(feed->prepared_on, main_thread);
}

// The notice's click, the tray item, the commands and the task may all install at once: one
// install happens.
TEST_F(UpdateTask, ConcurrentInstallsStartOneInstaller) {
    feed->offered = "9.9.9";
    const int code = drive([&](const AppHandle& handle, NullBackend& backend) {
        set_main_window(handle, true, false);
        next_wait();
        elapse();
        EXPECT_EQ(next_wait(), 60s);
        on_main(handle, [&] {
            const std::string local = "pindrel://localhost/index.html";
            EXPECT_EQ(backend.call_from("main", local, "pending_update_version").value(), "9.9.9");
        });
        // Copied out before the race begins, so the threads below do not need the list of notices.
        const auto click = app.record().notifier.notices().at(0).on_click;
        std::atomic<int> installed = 0;
        std::vector<std::thread> callers;
        for (int i = 0; i < 4; ++i)
            callers.emplace_back([&] { installed += install_pending(handle) ? 1 : 0; });
        // The notice's click competes with the four threads, on the scenario's own thread.
        click("");
        for (auto& caller : callers) caller.join();
        // At most one and not exactly one, because the click may win, and then all four calls
        // answer false. That exactly one installer started is checked after the loop has ended.
        EXPECT_LE(installed.load(), 1);
        EXPECT_FALSE(install_pending(handle)) << "nothing is left";
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(app.record().started_programs().size(), 1u);
    EXPECT_EQ(feed->prepared, 1);
}

TEST_F(UpdateTask, AFailedInstallGoesBackToChecking) {
    feed->offered = "9.9.9";
    feed->install_fails = true;
    drive([&](const AppHandle& handle, NullBackend& backend) {
        set_main_window(handle, false, false);
        next_wait();
        elapse();
        EXPECT_EQ(next_wait(), 8s);
        elapse();
        // The failed install has dropped the update, so the task returns to its six-hour schedule
        // instead of trying the same package again.
        EXPECT_EQ(next_wait(), 6h);
        EXPECT_EQ(update_item(), std::make_pair(std::string("Check for updates"), true));
        on_main(handle, [&] {
            const std::string local = "pindrel://localhost/index.html";
            EXPECT_TRUE(
                backend.call_from("main", local, "pending_update_version").value().is_null());
            // With nothing pending the command answers false and prepares nothing, which is why
            // the count below stays at 1.
            EXPECT_EQ(backend.call_from("main", local, "install_update").value(), false);
        });
    });
    EXPECT_TRUE(app.record().started_programs().empty());
    EXPECT_EQ(feed->prepared, 1);
}

// An installer that cannot be started leaves nothing behind: its folder goes.
TEST_F(UpdateTask, AnInstallerThatCannotStartLeavesNoFolder) {
    test_support::TestFolder temp;
    feed->offered = "9.9.9";
    feed->scratch = temp.path() / "Pindrel-9.9.9-updater-abcdef";
    // A folder with a file in a subfolder, so removing it has to be recursive to succeed.
    std::filesystem::create_directories(feed->scratch / "bin");
    test_support::write_text(feed->scratch / "bin" / "setup", "#!/bin/sh\n");
    // Preparing succeeds and only the start of the program fails, so by then the scratch folder is
    // already in the application's hands.
    app.record().start_program_error = platform::Error{"noexec"};
    drive([&](const AppHandle& handle, NullBackend&) {
        EXPECT_EQ(next_wait(), 20s);
        set_main_window(handle, true, false);
        on_main(handle, [&] { check_or_install(handle); });
        EXPECT_EQ(next_wait(), 60s);
        // Called on the main thread and with its answer read directly: install_pending reports the
        // failed start as false, and the folder is gone by the time it returns.
        on_main(handle, [&] { EXPECT_FALSE(install_pending(handle)); });
        EXPECT_FALSE(std::filesystem::exists(feed->scratch));
        EXPECT_FALSE(handle.state<PendingUpdate>().version());
    });
    EXPECT_EQ(feed->prepared, 1);
}

TEST_F(UpdateTask, TheMainWindowIsInUseOnlyWhenShownAndNotMinimized) {
    drive([&](const AppHandle& handle, NullBackend&) {
        on_main(handle, [&] {
            auto main = app.record().window("main");
            const struct {
                bool visible, minimized, failing, in_use;
            } cases[] = {
                {true, false, false, true},
                {true, true, false, false},
                {false, false, false, false},
                {true, false, true, false},
            };
            for (const auto& c : cases) {
                // Cleared first, so that a failure set by an earlier row does not affect showing
                // or hiding the window in this one.
                main->failure.reset();
                (void)(c.visible ? main->show() : main->hide());
                main->minimized = c.minimized;
                // A window that cannot be asked counts as not in use, even though it was shown and
                // not minimized.
                if (c.failing) main->failure = platform::Error{"gone"};
                EXPECT_EQ(main_window_in_use(handle), c.in_use)
                    << c.visible << c.minimized << c.failing;
            }
        });
    });
}

}  // namespace
}  // namespace pindrel::updater

namespace pindrel::updater {
namespace {

// Quitting while the feed stalls mid-transfer ends the application at once: the task's stop
// reaches the transfer, which would otherwise wait out its 60-second limit.
TEST(UpdateTaskEnd, QuittingDuringAStalledTransferEndsPromptly) {
    // Declared before the application, so it is still there while the stalled transfer is being
    // ended.
    test_support::UpdateServer server;
    auto clock = std::make_shared<VirtualClock>();
    std::atomic<bool> transferring = false;
    auto app =
        std::make_unique<AssembledApp>(UpdateTask::looping(), [&](platform::Builder& builder) {
            UpdateServices services;
            services.clock = clock;
            services.check =
                [&](std::stop_token stop) -> platform::Result<std::optional<UpdateDescription>> {
                // Built inside the check so that it carries the task's own stop token; without it,
                // quitting could not reach the transfer.
                const HttpClient client({.user_agent = "t",
                                         .extra_ca_file = server.ca_file().string(),
                                         .stop = stop,
                                         .proxies = {}});
                transferring = true;
                // Uses the application's real package limits and not shortened ones, so a prompt
                // end cannot be credited to a small limit.
                auto response = client.get({.url = server.url("/stall"),
                                            .accept = "*/*",
                                            .limits = package_limits(),
                                            .on_chunk = {}});
                return std::unexpected(response ? platform::Error{"no"} : response.error());
            };
            services.download = [](const UpdateDescription&,
                                   std::stop_token) -> platform::Result<platform::LargeBytes> {
                return platform::fail("unused");
            };
            services.prepare_install =
                [](const PendingPair&) -> platform::Result<platform::ProgramStart> {
                return platform::fail("unused");
            };
            builder.manage<UpdateServices>(std::move(services));
        });
    app->run([&](const AppHandle& handle, NullBackend&) {
        // Detached, so it holds its own copies of the handle and the clock. It ends the first
        // wait, which starts the check, and quits once the transfer is running.
        std::thread([handle, clock, &transferring] {
            auto sleep = clock->next_sleep(0);
            if (sleep) clock->advance_to(sleep->deadline);
            for (int i = 0; i < 500 && !transferring; ++i) std::this_thread::sleep_for(10ms);
            // The flag is raised just before the request is made; the extra 200 ms let the request
            // reach the stalling server.
            std::this_thread::sleep_for(200ms);
            handle.exit(0);
        }).detach();
    });
    ASSERT_TRUE(transferring);
    // The loop has already returned. What is timed is the destruction of the application, which
    // has to end the task and with it the transfer.
    const auto start = std::chrono::steady_clock::now();
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace pindrel::updater

namespace pindrel::updater {
namespace {

// The installer starts the app again with what it understood of its own command line, and
// nothing the installer itself would act on (NSIS reads /D=, /S and /NCRC anywhere on its line).
TEST(RelaunchArguments, OnlyMinimizedIsHandedOn) {
    using Line = std::vector<std::string>;
    // The first element is skipped as the program's name, repeated flags give a single one, and an
    // empty line is allowed, so the function may not assume that there is a first element.
    const struct {
        Line command_line, relaunch;
    } cases[] = {
        {{"Pindrel.exe"}, {}},
        {{"Pindrel.exe", "--minimized"}, {"--minimized"}},
        {{"Pindrel.exe", "/D=C:\\Users\\Public\\X", "--minimized", "/S", "/NCRC"}, {"--minimized"}},
        {{"Pindrel.exe", "/D=C:\\Users\\Public\\X"}, {}},
        {{"Pindrel.exe", "--minimized", "--minimized"}, {"--minimized"}},
        {{"--minimized"}, {}},  // the program's own name is no argument
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(relaunch_arguments(c.command_line), c.relaunch);
}

}  // namespace
}  // namespace pindrel::updater
