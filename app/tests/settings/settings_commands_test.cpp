/*
 * Drives the set_setting command through an assembled application on the null backend, as a call
 * from the main window's page, and checks what happens when the system does not cooperate. An
 * ordinary setting changes in memory even if it cannot be saved, while start_at_login follows the
 * state of the system's registration.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assembled_app.hpp"
#include "settings/settings_state.hpp"
#include "test_folder.hpp"

using namespace pindrel;
using nlohmann::ordered_json;
using platform::AppHandle;
using platform::CommandResult;
using platform::null::NullBackend;
using test_support::AssembledApp;

TEST(SettingsCommands, AFailedSaveKeepsTheChangeForTheRun) {
    AssembledApp app;
    // The configuration folder cannot be created: a file stands where it should be.
    pindrel::test_support::write_text(app.settings_file().parent_path(), "");
    app.run([&](const AppHandle& handle, NullBackend& backend) {
        ::testing::internal::CaptureStderr();
        auto view = backend.call_from("main", "pindrel://localhost/index.html", "set_setting",
                                      {{"key", "close_to_tray"}, {"value", false}});
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    ::testing::StartsWith("pindrel: cannot save the settings: cannot create a "
                                          "temporary file beside "))
            << "logged with the system's error";
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ((*view)["close_to_tray"], false);
        // The reply alone could echo the request; the shared state shows that the change really
        // took hold for the run.
        EXPECT_FALSE(handle.state<settings::SettingsState>().snapshot().close_to_tray);
        EXPECT_FALSE(std::filesystem::is_directory(app.settings_file().parent_path()));

        // start_at_login goes to the system's registration only, and reads it back.
        auto& autostart = backend.record()->autostart;
        autostart.stays_on = true;  // a registration this process cannot remove
        auto off = backend.call_from("main", "pindrel://localhost/index.html", "set_setting",
                                     {{"key", "start_at_login"}, {"value", false}});
        ASSERT_TRUE(off);
        // Turning it off was accepted, but the registration stays on, so the reply shows true and
        // not the false that was asked for.
        EXPECT_EQ((*off)["start_at_login"], true);
        // Unlike a failed save, a refused registration fails the command, and the system's message
        // reaches the page unchanged.
        autostart.enable_error = platform::Error{"Access is denied."};
        EXPECT_EQ(backend
                      .call_from("main", "pindrel://localhost/index.html", "set_setting",
                                 {{"key", "start_at_login"}, {"value", true}})
                      .error(),
                  "Access is denied.");
    });
}
