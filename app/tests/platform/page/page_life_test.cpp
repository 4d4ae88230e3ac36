// A page's whole life through the page controller, on the in-memory platform in virtual time:
// the application's loads and their retries, the unreachable page and its schedule, a page whose
// process ended, a load that never answers, the unread badge. The test plays the engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "assembled_app.hpp"
#include "assembly/workspace.hpp"
#include "platform/page/page_crashes.hpp"
#include "platform/page/unreachable.hpp"

using namespace pindrel;
using namespace std::chrono_literals;
using platform::LoadFailure;
using platform::PageController;
using platform::null::NullBackend;
using platform::null::NullWindow;
using test_support::AssembledApp;

namespace {

const std::string local = "pindrel://localhost/";
const std::string chooser = local + "index.html";
const std::string workspace = "http://localhost:3000/app";

// The engine under the main window, played by the test: each load it is asked for starts,
// and the test says how it ends.
class Engine {
  public:
    Engine(NullWindow& main, NullBackend& null) : window(main), page(main.page()), backend(null) {}

    // What the controller asked of the engine since the last look.
    std::vector<std::string> asked() {
        std::vector<std::string> calls(window.engine_calls.begin() + seen,
                                       window.engine_calls.end());
        seen = window.engine_calls.size();
        return calls;
    }
    void start(const std::string& url) {
        page.navigation_starting({.url = url, .plain = true});
        page.load_started(++id, url, false);
    }
    void commit(const std::string& url, std::string_view title = "") {
        page.committed(id, url, title);
        page.load_ended({.id = id, .success = true});
    }
    // The load under way cannot reach its server.
    bool fail(const std::string& url, LoadFailure failure = LoadFailure::no_answer) {
        const bool replaced =
            page.load_ended({.id = id, .failure = failure, .failing_url = url, .finished = false});
        page.load_ended({.id = id});
        return replaced;
    }
    void open(const std::string& url, std::string_view title = "") {
        start(url);
        commit(url, title);
    }

    NullWindow& window;
    PageController& page;
    NullBackend& backend;
    std::uint64_t id = 0;
    std::size_t seen = 0;
};

std::string load(const std::string& url) {
    return "load " + url;
}

}  // namespace

// The unreachable page retries its workspace after 5 s, 10 s, 30 s, then every 60 s; the
// network coming back retries at once and starts the schedule over; the workspace answering
// ends it.
TEST(PageLife, TheUnreachablePageRetriesOnItsSchedule) {
    AssembledApp app;
    app.run([](const platform::AppHandle&, NullBackend& backend) {
        Engine engine(*backend.window("main"), backend);
        engine.open(chooser);
        engine.asked();
        engine.window.engine_loading = true;

        ASSERT_TRUE(engine.window.navigate(workspace));
        engine.start(workspace);
        EXPECT_TRUE(engine.fail(workspace));
        const std::string unreachable =
            platform::unreachable_page_address(local, workspace, LoadFailure::no_answer);
        EXPECT_THAT(engine.asked(), ::testing::ElementsAre(load(workspace), load(unreachable)));
        engine.open(unreachable);

        // Each retry fails as the first did; the page stays and the next wait begins.
        for (const auto wait : {5s, 10s, 30s, 60s, 60s, 60s}) {
            SCOPED_TRACE(wait.count());
            backend.advance(wait - 1ms);
            EXPECT_THAT(engine.asked(), ::testing::IsEmpty());
            backend.advance(1ms);
            EXPECT_THAT(engine.asked(), ::testing::ElementsAre(load(workspace)));
            engine.start(workspace);
            EXPECT_TRUE(engine.fail(workspace));
            EXPECT_THAT(engine.asked(), ::testing::IsEmpty());  // it shows already
            EXPECT_EQ(engine.page.committed_url(), unreachable);
        }

        // The network came back: a retry now, and the schedule from its start.
        engine.page.network_changed();
        EXPECT_THAT(engine.asked(), ::testing::ElementsAre(load(workspace)));
        engine.start(workspace);
        EXPECT_TRUE(engine.fail(workspace));
        backend.advance(5s);
        EXPECT_THAT(engine.asked(), ::testing::ElementsAre(load(workspace)));

        // It answers: the workspace shows, and nothing is retried any more.
        engine.start(workspace);
        engine.commit(workspace);
        backend.advance(10min);
        EXPECT_THAT(engine.asked(), ::testing::IsEmpty());
        EXPECT_EQ(engine.page.committed_url(), workspace);
    });
}

// A load from a local page that has no answer after 30 s counts as a server that does not
// answer, and so does each retry; over a workspace page the user keeps the page as long as the
// next one takes.
TEST(PageLife, ALoadWithNoAnswerFromALocalPageGivesUpAfterThirtySeconds) {
    AssembledApp app;
    app.run([](const platform::AppHandle&, NullBackend& backend) {
        Engine engine(*backend.window("main"), backend);
        engine.window.engine_loading = true;
        engine.open(chooser);
        engine.asked();

        ASSERT_TRUE(engine.window.navigate(workspace));
        engine.start(workspace);
        backend.advance(30s - 1ms);
        EXPECT_THAT(engine.asked(), ::testing::ElementsAre(load(workspace)));
        backend.advance(1ms);
        const std::string unreachable =
            platform::unreachable_page_address(local, workspace, LoadFailure::no_answer);
        EXPECT_THAT(engine.asked(), ::testing::ElementsAre(load(unreachable)));
        engine.open(unreachable);

        // The retry 5 s later is as silent: after its 30 s it is stopped where it is, the page
        // stays, and the next retry comes after the next wait.
        backend.advance(5s);
        EXPECT_THAT(engine.asked(), ::testing::ElementsAre(load(workspace)));
        engine.start(workspace);
        backend.advance(30s);
        EXPECT_THAT(engine.asked(), ::testing::ElementsAre("stop"));
        engine.page.stopped_loading(engine.id);
        backend.advance(10s);
        EXPECT_THAT(engine.asked(), ::testing::ElementsAre(load(workspace)));

        engine.open(workspace);
        engine.asked();
        engine.start(workspace + "/next");
        backend.advance(10min);
        EXPECT_THAT(engine.asked(), ::testing::IsEmpty());
        EXPECT_TRUE(engine.page.leaving());
    });
}

// The page shown can cancel the application's load by starting loads of its own: the load
// starts again, the third time with the page's process ended first, and after fifty the window
// gives up.
TEST(PageLife, TheApplicationsLoadOutlastsAPageThatCancelsIt) {
    AssembledApp app;
    app.run([](const platform::AppHandle&, NullBackend& backend) {
        Engine engine(*backend.window("main"), backend);
        engine.window.engine_loading = true;
        engine.open(chooser);
        engine.asked();

        ASSERT_TRUE(engine.window.navigate(workspace));
        EXPECT_TRUE(engine.page.leaving());
        // The page's own navigation while it loads is refused.
        EXPECT_EQ(engine.page.navigation_starting({.url = "https://elsewhere.example/"}),
                  platform::NavigationVerdict::refuse);
        engine.window.engine_loading = false;  // cancelled before it started
        std::vector<std::string> asked;
        for (int i = 0; i < 60; ++i) {
            backend.advance(250ms);
            for (auto& call : engine.asked()) asked.push_back(call);
        }
        std::vector<std::string> expected{load(workspace)};
        for (int retry = 1; retry <= platform::AppLoad::max_tries; ++retry) {
            if (retry == platform::AppLoad::tries_before_ending_the_page)
                expected.push_back("end page");
            expected.push_back(load(workspace));
        }
        EXPECT_EQ(asked, expected);
        EXPECT_FALSE(engine.page.leaving());  // given up: the page shown is the page again
    });
}

// A page whose process ends comes back at once; ended again within a minute, the window shows
// the "stopped" page instead; a minute later, a crash reloads again.
TEST(PageLife, APageThatStopsWorkingComesBackOnceAMinute) {
    AssembledApp app;
    app.run([](const platform::AppHandle&, NullBackend& backend) {
        Engine engine(*backend.window("main"), backend);
        engine.window.engine_loading = true;
        engine.open(workspace);
        engine.asked();
        const std::string stopped = platform::stopped_page_address(local, workspace);
        struct Step {
            std::chrono::seconds after;
            std::string loads;
        };
        for (const Step& step : {Step{0s, workspace}, Step{59s, stopped}, Step{1s, workspace},
                                 Step{61s, workspace}, Step{10s, stopped}}) {
            backend.advance(step.after);
            engine.page.page_process_ended(false, false);
            EXPECT_THAT(engine.asked(), ::testing::ElementsAre(load(step.loads)));
            engine.open(step.loads);
        }
        // A process the window ended itself brings nothing back: that load is on its way.
        engine.page.page_process_ended(true, false);
        EXPECT_THAT(engine.asked(), ::testing::IsEmpty());
    });
}

// The unread count follows the title of a page that may show one, until the page sets its badge
// itself; a page that goes takes its badge with it, and the next document starts over.
TEST(PageLife, TheBadgeFollowsTheTitleUntilThePageSetsIt) {
    AssembledApp app;
    app.run([](const platform::AppHandle& handle, NullBackend& backend) {
        Engine engine(*backend.window("main"), backend);
        engine.window.engine_loading = true;
        ASSERT_TRUE(allow_workspace(handle, "http://localhost:3000"));
        engine.open(workspace, "(3) Inbox");
        EXPECT_EQ(engine.page.badge(), platform::counted_badge(3));
        engine.page.title_changed("(5) Inbox");
        EXPECT_EQ(engine.page.badge(), platform::counted_badge(5));

        auto set = engine.page.call({.command = platform::set_app_badge_call,
                                     .arguments = R"({"contents":7})",
                                     .document_url = workspace});
        ASSERT_TRUE(set) << set.error();
        engine.page.title_changed("(9) Inbox");
        EXPECT_EQ(engine.page.badge(), platform::counted_badge(7));

        // A frame may not set it.
        EXPECT_FALSE(engine.page.call({.command = platform::set_app_badge_call,
                                       .arguments = R"({"contents":1})",
                                       .document_url = workspace,
                                       .main_frame = false}));
        EXPECT_EQ(engine.page.badge(), platform::counted_badge(7));

        engine.page.page_process_ended(false, false);
        EXPECT_EQ(engine.page.badge(), platform::no_badge);
        engine.open(workspace, "(2) Inbox");
        EXPECT_EQ(engine.page.badge(), platform::counted_badge(2));

        // Another site shows no count, whatever its title.
        engine.open("https://elsewhere.example/", "(4) Elsewhere");
        EXPECT_EQ(engine.page.badge(), platform::no_badge);
    });
}
