#include "platform/posix/environment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/program_start.hpp"
#include "test_folder.hpp"

using pindrel::test_support::read_text;
using pindrel::test_support::TestFolder;

// What this process changes for itself (a bus address it found stale) does not reach the
// programs it starts: they get the environment as it was, or no variable where there was none.
TEST(EnvironmentForPrograms, IsTheEnvironmentAsThisProcessFoundIt) {
    ::setenv("PINDREL_TEST_FOUND", "as found", 1);
    ::unsetenv("PINDREL_TEST_UNSET");
    pindrel::platform::set_for_this_process_only("PINDREL_TEST_FOUND", "changed");
    pindrel::platform::set_for_this_process_only("PINDREL_TEST_UNSET", "changed");
    pindrel::platform::set_for_this_process_only("PINDREL_TEST_FOUND", "changed again");
    EXPECT_STREQ(std::getenv("PINDREL_TEST_FOUND"), "changed again");
    EXPECT_STREQ(std::getenv("PINDREL_TEST_UNSET"), "changed");

    TestFolder folder;
    const auto record = folder.path() / "record";
    const std::string script =
        "printf '%s|%s' \"${PINDREL_TEST_FOUND-none}\" "
        "\"${PINDREL_TEST_UNSET-none}\" > " +
        (folder.path() / "part").string() + " && mv " + (folder.path() / "part").string() + " " +
        record.string();
    ASSERT_TRUE(pindrel::platform::spawn_detached({"/bin/sh", {"-c", script}, "", {}}));
    for (int waited = 0; waited < 200 && !std::filesystem::exists(record); ++waited)
        ::usleep(20'000);
    EXPECT_EQ(read_text(record), "as found|none");
}
