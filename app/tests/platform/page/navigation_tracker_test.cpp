/*
 * Plays scripted sequences of engine events into a NavigationTracker and checks which address it
 * then reports as committed and whether the page is being left. The first test compares both facts
 * after each event. The second replays a sequence to its end, then hands the tracker's facts to
 * attribute_call to see whether a message from a given address still counts as the shown page's.
 * Both tests drive the tracker through the same step type and helper, and the order of steps
 * within a case matters because the tracker's state builds up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/page/attribution.hpp"
#include "platform/page/navigation_tracker.hpp"

using pindrel::platform::NavigationTracker;

namespace {

// One engine event and what the window's facts are after it.
struct Step {
    enum Kind { start, content, done_ok, done_failed } kind;
    // Ties the events of one navigation together. A second start with the same id is a redirect:
    // id 2 starts at workspace, then at sign_in, and its content step commits sign_in.
    std::uint64_t id = 0;
    // Empty for the other kinds, since those calls carry only the id: the address that gets
    // committed has to come from the latest start with that id.
    std::string url = {};  // for start
    // Expected value, empty until something has committed. Only the first test reads it and the
    // next field; the second leaves both at their defaults.
    std::string committed = {};
    // Expected to hold while a navigation newer than the committed one is open. With 1 and 2
    // started, content for 2 gives false because 1 is overtaken, while content for 1 gives true
    // because 2 is still to come.
    bool leaving = false;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

constexpr char chooser[] = "pindrel://localhost/index.html";
constexpr char workspace[] = "https://acme.pindrel.app/";
// Differs from workspace only in its path, so the redirect case fails if the tracker keeps the
// first address.
constexpr char sign_in[] = "https://acme.pindrel.app/sign-in";
constexpr char other[] = "https://other.pindrel.app/";

void apply(NavigationTracker& tracker, const Step& step) {
    switch (step.kind) {
        case Step::start:
            tracker.started(step.id, step.url);
            break;
        case Step::content:
            tracker.content_loading(step.id);
            break;
        case Step::done_ok:
            // Commits only if no content step did so before: start 1 at chooser followed directly
            // by this gives chooser and no longer leaving.
            tracker.completed(step.id, true);
            break;
        case Step::done_failed:
            // A failure before content keeps the previous address; one after content keeps the new
            // address, as with an error page that loaded.
            tracker.completed(step.id, false);
            break;
    }
}

}  // namespace

TEST(NavigationTracker, FollowsTheEnginesEvents) {
    const Case cases[] = {
        {"a first load commits when its content loads",
         {{Step::start, 1, chooser, "", true},
          {Step::content, 1, "", chooser, false},
          {Step::done_ok, 1, "", chooser, false}}},
        {"a redirect commits the address it was redirected to",
         {{Step::start, 1, chooser, "", true},
          {Step::content, 1, "", chooser, false},
          {Step::start, 2, workspace, chooser, true},
          {Step::start, 2, sign_in, chooser, true},
          {Step::content, 2, "", sign_in, false},
          {Step::done_ok, 2, "", sign_in, false}}},
        {"a navigation cancelled before it began leaves the page as it was",
         {{Step::start, 1, chooser, "", true},
          {Step::content, 1, "", chooser, false},
          {Step::done_ok, 1, "", chooser, false},
          {Step::start, 2, "https://elsewhere.example/", chooser, true},
          {Step::done_failed, 2, "", chooser, false}}},
        {"one that fails before committing leaves the page as it was",
         {{Step::start, 1, workspace, "", true},
          {Step::content, 1, "", workspace, false},
          {Step::start, 2, other, workspace, true},
          {Step::done_failed, 2, "", workspace, false}}},
        {"an error page that loads is the page then",
         {{Step::start, 1, workspace, "", true},
          {Step::content, 1, "", workspace, false},
          {Step::start, 2, other, workspace, true},
          {Step::content, 2, "", other, false},
          {Step::done_failed, 2, "", other, false}}},
        {"a success without content (no content loaded event) commits at its end",
         {{Step::start, 1, chooser, "", true}, {Step::done_ok, 1, "", chooser, false}}},
        {"overlapping navigations: the page leaves until the last one ends",
         {{Step::start, 1, chooser, "", true},
          {Step::content, 1, "", chooser, false},
          {Step::start, 2, workspace, chooser, true},
          {Step::start, 3, other, chooser, true},
          {Step::done_failed, 2, "", chooser, true},
          {Step::content, 3, "", other, false},
          {Step::done_ok, 3, "", other, false}}},
        {"a late completion of an overtaken navigation changes nothing",
         {{Step::start, 1, chooser, "", true},
          {Step::start, 2, workspace, "", true},
          {Step::content, 2, "", workspace, false},
          {Step::done_ok, 1, "", workspace, false},
          {Step::content, 1, "", workspace, false},
          {Step::done_ok, 2, "", workspace, false}}},
        {"a newer navigation started after an older one committed keeps the page leaving",
         {{Step::start, 1, chooser, "", true},
          {Step::start, 2, workspace, "", true},
          {Step::content, 1, "", chooser, true},
          {Step::done_ok, 1, "", chooser, true},
          {Step::content, 2, "", workspace, false}}},
        {"events of navigations never started are not the main frame's",
         {{Step::content, 7, "", "", false},
          {Step::done_ok, 7, "", "", false},
          {Step::start, 1, chooser, "", true},
          {Step::done_failed, 9, "", "", true},
          {Step::content, 1, "", chooser, false}}},
    };
    for (const auto& c : cases) {
        // A fresh tracker for each case, because the cases reuse the same small ids.
        NavigationTracker tracker;
        int index = 0;
        for (const auto& step : c.steps) {
            apply(tracker, step);
            EXPECT_EQ(tracker.committed_url(), step.committed) << c.name << ", step " << index;
            EXPECT_EQ(tracker.leaving(), step.leaving) << c.name << ", step " << index;
            ++index;
        }
    }
}

// A web message is judged as the GTK bridge's calls are, by the shared rule: the sender's
// address as the engine reports it, against what the tracker says the window shows.
TEST(NavigationTracker, AWebMessagesCallerByTheSharedRule) {
    const struct {
        const char* why;
        std::vector<Step> steps;
        const char* source;
        // True needs both a matching address and a page that is not leaving. After start 2 the
        // source still equals the committed workspace, yet the result is false; once 2 fails,
        // leaving ends and it is true again.
        bool attributed;
    } cases[] = {
        {"the page shown", {{Step::start, 1, workspace}, {Step::content, 1}}, workspace, true},
        {"a message sent just before the page moved on",
         {{Step::start, 1, workspace}, {Step::content, 1}, {Step::start, 2, other}},
         workspace,
         false},
        {"the old page's message after the next one committed",
         {{Step::start, 1, workspace},
          {Step::content, 1},
          {Step::start, 2, other},
          {Step::content, 2}},
         workspace,
         false},
        {"a cancelled navigation leaves the page its rights",
         {{Step::start, 1, workspace},
          {Step::content, 1},
          {Step::start, 2, other},
          {Step::done_failed, 2}},
         workspace,
         true},
        {"before anything committed", {{Step::start, 1, chooser}}, chooser, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.why);
        NavigationTracker tracker;
        for (const auto& step : each.steps) {
            apply(tracker, step);
        }
        // Window and main frame are fixed, so the outcome depends only on the source and the
        // tracker's two facts.
        const auto caller =
            pindrel::platform::attribute_call({.window = "main",
                                               .document_url = each.source,
                                               .main_frame = true,
                                               .committed_url = tracker.committed_url(),
                                               .leaving = tracker.leaving()},
                                              "pindrel://localhost/");
        EXPECT_EQ(caller.has_value(), each.attributed);
    }
}
