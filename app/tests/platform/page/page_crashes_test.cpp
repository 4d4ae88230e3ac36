#include <gtest/gtest.h>

#include "platform/page/page_crashes.hpp"

using pindrel::platform::page_to_bring_back;
using pindrel::platform::PageCrashes;
using pindrel::platform::stopped_page_address;
using namespace std::chrono_literals;

// A page whose process ends is reloaded once; ending again within a minute of that reload
// shows the stopped page; after that, or after a quiet minute, it is reloaded once more.
TEST(PageCrashes, ReloadOnceThenTheStoppedPage) {
    using Step = PageCrashes::Step;
    const PageCrashes::Clock::time_point start{};
    struct Case {
        std::chrono::seconds at;
        Step expected;
    };
    const Case cases[] = {
        {0s, Step::reload},
        {59s, Step::show_stopped_page},  // twice within a minute
        {60s, Step::reload},
        {180s, Step::reload},  // the user's Reload; a minute apart
        {239s, Step::show_stopped_page},
    };
    PageCrashes crashes;
    for (const auto& c : cases)
        EXPECT_EQ(crashes.ended("https://a.example/app", start + c.at), c.expected)
            << "at " << c.at.count() << " s";

    // Another page within the minute (the user changed workspace) is brought back at once.
    PageCrashes changed;
    EXPECT_EQ(changed.ended("https://a.example/app", start), Step::reload);
    EXPECT_EQ(changed.ended("pindrel://localhost/index.html", start + 5s), Step::reload);
    EXPECT_EQ(changed.ended("pindrel://localhost/index.html", start + 10s),
              Step::show_stopped_page);
}

TEST(PageCrashes, TheStoppedPageCarriesThePageBack) {
    constexpr std::string_view local = "pindrel://localhost/";
    const std::string pages[] = {
        "https://acme.pindrel.app/app?source=desktop#inbox",
        "http://localhost:8080/a b/%41+&page=javascript:alert(1)",
        "pindrel://localhost/settings.html",
        "https://xn--bcher-kva.example/\xc3\xbc\"'<>",
        "",
    };
    for (const auto& page : pages) {
        const std::string stopped = stopped_page_address(local, page);
        EXPECT_TRUE(stopped.starts_with("pindrel://localhost/stopped.html?page=")) << stopped;
        // One query parameter, nothing a URL parser would take apart.
        EXPECT_EQ(stopped.find_first_of("&#+ \"'<>", local.size()), std::string::npos) << stopped;
        EXPECT_EQ(page_to_bring_back(local, stopped), page);
    }
    EXPECT_EQ(stopped_page_address(local, "https://a.example/x?y=1"),
              "pindrel://localhost/stopped.html?page=https%3A%2F%2Fa.example%2Fx%3Fy%3D1");

    // Anything else is brought back as it is: other pages, and queries not written above.
    for (std::string_view shown :
         {"https://acme.pindrel.app/app", "pindrel://localhost/settings.html",
          "https://evil.example/stopped.html?page=https%3A%2F%2Fa",
          "pindrel://localhost/stopped.html", "pindrel://localhost/stopped.html?page=a%2",
          "pindrel://localhost/stopped.html?page=a%zz",
          "pindrel://localhost/stopped.html?page=a&b"})
        EXPECT_EQ(page_to_bring_back(local, shown), shown);
}

// After a crash the window brings back the application's load under way, else what it showed,
// and a stopped page brings back the page it stands for.
TEST(PageCrashes, ThePageToBringBack) {
    using pindrel::platform::page_after_crash;
    constexpr std::string_view local = "pindrel://localhost/";
    const std::string workspace = "https://acme.pindrel.app/app";
    const std::string stopped = stopped_page_address(local, workspace);
    struct Case {
        std::string_view app_load, committed, expected;
    } const cases[] = {
        {"", workspace, workspace},
        {"pindrel://localhost/index.html", workspace, "pindrel://localhost/index.html"},
        {"", stopped, workspace},
        {stopped, "pindrel://localhost/index.html", workspace},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_after_crash(local, c.app_load, c.committed), c.expected)
            << c.app_load << " / " << c.committed;
}
