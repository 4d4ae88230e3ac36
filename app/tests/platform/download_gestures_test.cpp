/*
 * Decides, with made-up events and times, which downloads a window may save. The first test asks
 * download_click_admitted about frame addresses alone; the others feed a DownloadGestures object
 * directly. There, clicked and navigating report what happened, and take answers whether a
 * download at a given address follows from it. Every call carries its own time, so no test sleeps,
 * and the order of the calls matters as much as the times they carry.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "platform/download_gestures.hpp"

using pindrel::platform::download_click_admitted;
using pindrel::platform::DownloadGestures;
using pindrel::platform::UrlPattern;
using namespace std::chrono_literals;

namespace {

// Passed as the application's own address. The row for index.html lies under it and expects a
// refusal.
constexpr char local[] = "pindrel://localhost/";

// The result of parse is dereferenced unchecked, so each text handed in must be a valid pattern.
std::vector<UrlPattern> patterns(std::initializer_list<const char*> texts) {
    std::vector<UrlPattern> out;
    for (const char* text : texts) out.push_back(*UrlPattern::parse(text));
    return out;
}

}  // namespace

TEST(DownloadGestures, WhichFramesAClickMayDownloadFrom) {
    const auto admitted = patterns({"https://*.pindrel.app", "http://localhost:8080"});
    const struct {
        const char* frame;
        bool admitted;
    } cases[] = {
        {"https://acme.pindrel.app/files", true},
        {"http://localhost:8080/app?x#y", true},
        {"blob:https://acme.pindrel.app/0d6c-11", true},  // its maker's
        {"https://acme.pindrel.app.evil.com/", false},
        {"http://acme.pindrel.app/", false},  // the sets admit https only
        {"http://localhost:8081/app", false},
        {"http://127.0.0.1:8080/app", false},
        {"https://evil.com/frame", false},
        {"blob:https://evil.com/0d6c-11", false},
        {"about:blank", false},  // a frame the page wrote: whose it is, the engine does not say
        {"about:srcdoc", false},
        {"data:text/html,<a download href=x>", false},
        {"pindrel://localhost/index.html", false},  // the application's own pages never
        {"", false},
        {"not a url", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(download_click_admitted(c.frame, local, admitted), c.admitted) << c.frame;
    // With no patterns, even the address from the first row is refused.
    EXPECT_FALSE(download_click_admitted("https://acme.pindrel.app/", local, {}));
}

// Events in order on one window, each at a time from the start, and what the downloads among
// them get.
namespace {
// Here admitted is given outright, not worked out from a frame's address.
struct Click {
    std::chrono::milliseconds at;
    bool admitted;
};
// The gesture flag is the engine's word, which is not enough without an admitted click. Since
// redirect defaults to false, a plain navigation is written with three values.
struct Navigation {
    std::chrono::milliseconds at;
    const char* url;
    bool gesture;
    bool redirect = false;
};
// The last field is no input but the answer expected from take.
struct Download {
    std::chrono::milliseconds at;
    const char* url;
    bool saved;
};
using Event = std::variant<Click, Navigation, Download>;
}  // namespace

TEST(DownloadGestures, DownloadsFollowAClickInAnAdmittedFrame) {
    // The events hold pointers into these strings, so the strings must outlive the table. The
    // first two differ in the query alone, which shows that the query counts when addresses are
    // compared.
    const std::string a = "https://w.example/file?a", b = "https://w.example/file?b",
                      cdn = "https://cdn.example/signed?a";
    // The rows bracket two limits: a navigation 5 ms after the click counts and one at 1500 ms
    // does not; an answer at 29 s is saved and one at 31 s is not. A redirect at 3 s still counts
    // because it continues a followed link.
    const struct {
        const char* name;
        std::vector<Event> events;
    } cases[] = {
        {"a clicked link",
         {Click{0ms, true}, Navigation{5ms, a.c_str(), true}, Download{6ms, a.c_str(), true}}},
        {"its answer, slow to come",
         {Click{0ms, true}, Navigation{5ms, a.c_str(), true}, Download{29s, a.c_str(), true}}},
        {"an answer after the wait",
         {Click{0ms, true}, Navigation{5ms, a.c_str(), true}, Download{31s, a.c_str(), false}}},
        {"a page's click() with no click",
         {Navigation{5ms, a.c_str(), false}, Download{6ms, a.c_str(), false}}},
        {"the engine calls it a gesture, but no click came",
         {Navigation{5ms, a.c_str(), true}, Download{6ms, a.c_str(), false}}},
        {"a click in a frame of another site",
         {Click{0ms, false}, Navigation{5ms, a.c_str(), true}, Download{6ms, a.c_str(), false}}},
        {"a click in the page, then one in another site's frame",
         {Click{0ms, true}, Click{100ms, false}, Navigation{105ms, a.c_str(), true},
          Download{106ms, a.c_str(), false}}},
        {"a click in the page, a page's click() of a link",
         {Click{0ms, true}, Navigation{5ms, a.c_str(), false}, Download{6ms, a.c_str(), false}}},
        {"a timer long after a click",
         {Click{0ms, true}, Navigation{1500ms, a.c_str(), true},
          Download{1501ms, a.c_str(), false}}},
        {"another download than the one followed",
         {Click{0ms, true}, Navigation{5ms, a.c_str(), true}, Download{6ms, b.c_str(), false}}},
        {"one click, one download",
         {Click{0ms, true}, Navigation{5ms, a.c_str(), true}, Download{6ms, a.c_str(), true},
          Download{7ms, a.c_str(), false}}},
        {"a followed link a page's click() takes again",
         {Click{0ms, true}, Navigation{5ms, a.c_str(), true}, Navigation{800ms, a.c_str(), false},
          Download{801ms, a.c_str(), false}}},
        {"a followed link redirected to the file",
         {Click{0ms, true}, Navigation{5ms, a.c_str(), true},
          Navigation{3s, cdn.c_str(), true, true}, Download{4s, cdn.c_str(), true}}},
        {"a redirect the engine does not count as the gesture's",
         {Click{0ms, true}, Navigation{5ms, a.c_str(), true},
          Navigation{3s, cdn.c_str(), false, true}, Download{4s, cdn.c_str(), false}}},
        {"a redirect with no click before",
         {Navigation{3s, cdn.c_str(), true, true}, Download{4s, cdn.c_str(), false}}},
        {"a click's handler starting two downloads",
         {Click{0ms, true}, Navigation{5ms, a.c_str(), true}, Navigation{6ms, b.c_str(), true},
          Download{7ms, b.c_str(), true}, Download{8ms, a.c_str(), true}}},
        {"a clock that went back",
         {Click{10ms, true}, Navigation{5ms, a.c_str(), true}, Download{6ms, a.c_str(), false}}},
    };
    // One hour past the clock's epoch, so that an event at 0 ms differs from a default-constructed
    // time_point.
    const DownloadGestures::Clock::time_point t0{std::chrono::hours(1)};
    for (const auto& c : cases) {
        // A new object per case keeps one case's click from admitting the next case's download.
        DownloadGestures gestures;
        for (const auto& event : c.events) {
            if (const auto* click = std::get_if<Click>(&event)) {
                gestures.clicked(click->admitted, t0 + click->at);
            } else if (const auto* nav = std::get_if<Navigation>(&event)) {
                gestures.navigating(nav->url, nav->gesture, nav->redirect, t0 + nav->at);
            } else {
                // Reached for the last alternative alone; a fourth type added to Event would make
                // std::get throw here.
                const auto& download = std::get<Download>(event);
                // Asking also uses up the permission, so take is called once per Download event:
                // in "one click, one download" the second call must answer false.
                EXPECT_EQ(gestures.take(download.url, t0 + download.at), download.saved)
                    << c.name << ": " << download.url << " at " << download.at.count() << " ms";
            }
        }
    }
}

// One navigation more than the limit pushes out the oldest and leaves the rest usable.
TEST(DownloadGestures, KeepsOnlyTheLatestNavigations) {
    const DownloadGestures::Clock::time_point t0{std::chrono::hours(1)};
    DownloadGestures gestures;
    gestures.clicked(true, t0);
    std::vector<std::string> urls;
    // The <= is deliberate: it makes kept + 1 different addresses.
    for (std::size_t i = 0; i <= DownloadGestures::kept; ++i)
        urls.push_back("https://w.example/file?" + std::to_string(i));
    // The same time for all of them, well within the limits, so that number and not age decides
    // which is dropped.
    for (const auto& url : urls) gestures.navigating(url, true, false, t0 + 1ms);
    EXPECT_FALSE(gestures.take(urls.front(), t0 + 2ms));
    for (std::size_t i = 1; i < urls.size(); ++i) EXPECT_TRUE(gestures.take(urls[i], t0 + 2ms));
}
