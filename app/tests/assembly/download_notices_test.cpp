/*
 * Feeds finished downloads to the assembled application on the in-memory platform and reads back
 * the notices it raised and the addresses it opened. Each block builds an application of its own,
 * so no notice or opened folder carries over to the next. What a click sets going is checked after
 * run_process returns, when the tasks it queued have run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assembled_app.hpp"
#include "test_folder.hpp"

using namespace pindrel;
using platform::null::NullBackend;
using platform::null::NullWindow;
using test_support::AssembledApp;

// A finished or failed download says so in an app notice whose click opens the folder; the
// notification switches apply.
TEST(App, DownloadsEndWithANoticeThatOpensTheFolder) {
    const platform::DownloadOutcome saved{.completed = true,
                                          .file = "/home/u/Downloads/report (1).pdf",
                                          .folder = "/home/u/Downloads",
                                          .name = "report (1).pdf"};
    // Same file, folder and name as the saved one, so the flag alone accounts for the different
    // title and body.
    platform::DownloadOutcome failed = saved;
    failed.completed = false;
    {
        AssembledApp app;
        app.run_process([&](NullBackend& b) {
            b.download_finished(saved);
            b.download_finished(failed);
        });
        auto notices = app.record().notifier.notices();
        // A wrong count stops the test here, since the lines below index into the list.
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(notices[0].title, "Download complete");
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
            notices[0].on_click("");  // the folder opens on the main thread, after this task
        });
        EXPECT_THAT(app.record().opened_externally,
                    ::testing::ElementsAre("file:///home/u/Downloads"));
    }
    {
        AssembledApp app;
        // Written before the run starts, so that the switch is already off when the download
        // finishes.
        pindrel::test_support::write_text(app.settings_file(), R"({"notify_app": false})");
        app.run_process([&](NullBackend& b) { b.download_finished(saved); });
        EXPECT_TRUE(app.record().notifier.notices().empty());
    }
}
