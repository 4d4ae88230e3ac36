/*
 * Checks the two state machines behind the application's own load in a window. AppLoad picks the
 * next step each time that load is cancelled; AppNavigation decides whether a navigation the
 * engine starts is the application's or the page's. No window or engine is needed, as the events
 * are fed in by hand. For AppNavigation a case is a script run in order on one object: requested()
 * opens a load, starting() gives a navigation its role, and ended() or load_finished() closes the
 * load, so a role depends on the events before it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/page/app_load.hpp"

using pindrel::platform::AppLoad;

// A page that cancels the application's load again and again: loaded again, then its process
// is ended once, then the window gives up; a new load starts counting afresh.
TEST(AppLoad, AgainThenEndThePageThenGiveUp) {
    AppLoad load;
    // The second round reuses the object after its count has gone past max_tries, so it passes
    // only if start() sets the count back.
    for (int round = 0; round < 2; ++round) {
        load.start();
        // One call more than max_tries, to reach the step that follows the last retry.
        for (int cancelled = 1; cancelled <= AppLoad::max_tries + 1; ++cancelled) {
            const auto expected = cancelled > AppLoad::max_tries ? AppLoad::Step::give_up
                                  : cancelled == AppLoad::tries_before_ending_the_page
                                      ? AppLoad::Step::end_the_page_and_load_again
                                      : AppLoad::Step::load_again;
            EXPECT_EQ(load.cancelled(), expected) << "cancelled " << cancelled << " times";
        }
    }
}

namespace {

using pindrel::platform::AppNavigation;
using Role = AppNavigation::Role;

constexpr char chooser[] = "pindrel://localhost/index.html";
constexpr char workspace[] = "https://acme.pindrel.app/";
constexpr char sign_in[] = "https://acme.pindrel.app/sign-in";
constexpr char elsewhere[] = "https://elsewhere.example/";

// One thing that happens in the window, and the role the navigation it starts gets.
struct Event {
    // Only a start reads the fields after url. Their defaults describe a plain main-frame
    // navigation without a user gesture, so a case names just what differs.
    enum Kind { request, start, end, finish } kind = request;
    const char* url = "";
    // Empty for an engine that gives its navigations no ids.
    std::optional<std::uint64_t> id{};
    bool redirect = false;
    bool user_gesture = false;
    bool plain = true;
    bool main_frame = true;
    Role role = Role::page;  // for start
};

// The helpers cover the common events. Rows that need a gesture, a navigation that is not plain or
// one in a subframe spell out the Event, since no helper sets those fields.
Event request(const char* url) {
    return {.kind = Event::request, .url = url};
}
Event end() {
    return {.kind = Event::end};
}
Event finish() {
    return {.kind = Event::finish};
}
Event start(const char* url, std::optional<std::uint64_t> id, Role role) {
    return {.kind = Event::start, .url = url, .id = id, .role = role};
}
// A redirect reaches starting() like any other start, with the flag set; its id is what ties it to
// an earlier start.
Event redirect(const char* url, std::optional<std::uint64_t> id, Role role) {
    return {.kind = Event::start, .url = url, .id = id, .redirect = true, .role = role};
}

struct Case {
    const char* name;
    std::vector<Event> events;
};

}  // namespace

TEST(AppNavigation, OnlyTheApplicationsNavigationHasItsRights) {
    // With no application load under way the answer is page; while one is, whatever is not part of
    // it is held_off. In the case with two finishes, the first comes before the load has started
    // and leaves the request standing, while the second comes after id 4 has started and ends it,
    // so id 5 is the page's.
    const Case cases[] = {
        {"no load of the application's: every navigation is the page's",
         {start(chooser, 1, Role::page), redirect(chooser, 1, Role::page)}},
        {"the request, then its redirect by the same id",
         {request(workspace), start(workspace, 7, Role::app),
          redirect(sign_in, 7, Role::app_redirect), end(), start(elsewhere, 8, Role::page)}},
        {"the engine may report the address normalized",
         {request("HTTPS://acme.pindrel.app"), start(workspace, 7, Role::app)}},
        {"a page's navigation under way is held off, before and after the engine starts the load",
         {request(chooser), start(elsewhere, 3, Role::held_off), start(chooser, 4, Role::app),
          start(elsewhere, 5, Role::held_off), start(chooser, 6, Role::held_off)}},
        {"another id's redirect is not the application's: a frame of the page, say",
         {request(workspace), start(workspace, 7, Role::app),
          redirect(chooser, 9, Role::held_off)}},
        {"a redirect before the load has started is no answer to it",
         {request(workspace), redirect(workspace, 2, Role::held_off),
          start(workspace, 3, Role::app)}},
        {"a click, a form or history to the same address is the page's, not the application's",
         {request(chooser),
          {.kind = Event::start,
           .url = chooser,
           .id = 4,
           .user_gesture = true,
           .role = Role::held_off},
          {.kind = Event::start, .url = chooser, .id = 5, .plain = false, .role = Role::held_off},
          {.kind = Event::start,
           .url = chooser,
           .id = 6,
           .main_frame = false,
           .role = Role::held_off},
          start(chooser, 7, Role::app)}},
        {"a retry is a new request: a new id takes the rights, the old one has none",
         {request(chooser), start(chooser, 4, Role::app), request(chooser),
          redirect(chooser, 4, Role::held_off), start(chooser, 5, Role::app),
          redirect(chooser, 4, Role::held_off), redirect(chooser, 5, Role::app_redirect)}},
        {"once it has ended, its id has no rights left",
         {request(chooser), start(chooser, 4, Role::app), end(), start(chooser, 4, Role::page),
          redirect(chooser, 4, Role::page)}},
        {"a request made while a failed load is reported outlives that load's end",
         {request(chooser), finish(), start(chooser, 4, Role::app), finish(),
          start(chooser, 5, Role::page)}},
        {"an engine without ids: after the request, a redirect is its answer, nothing else goes",
         {request(workspace), start(workspace, std::nullopt, Role::app),
          redirect(sign_in, std::nullopt, Role::app_redirect),
          start(chooser, std::nullopt, Role::held_off), end(),
          start(chooser, std::nullopt, Role::page)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so that no request or id carries over.
        AppNavigation app;
        int index = 0;
        for (const Event& event : c.events) {
            ++index;
            switch (event.kind) {
                case Event::request:
                    app.requested(event.url);
                    EXPECT_EQ(app.address(), event.url);
                    EXPECT_TRUE(app.under_way());
                    break;
                case Event::end:
                    app.ended();
                    EXPECT_FALSE(app.under_way());
                    break;
                case Event::finish:
                    // Nothing is checked here, because a finish may either end the load or leave a
                    // request waiting; the roles of the later events show which it was.
                    app.load_finished();
                    break;
                case Event::start: {
                    const Role role = app.starting({.url = event.url,
                                                    .id = event.id,
                                                    .main_frame = event.main_frame,
                                                    .redirect = event.redirect,
                                                    .user_gesture = event.user_gesture,
                                                    .plain = event.plain});
                    EXPECT_EQ(role, event.role) << "event " << index << ": " << event.url;
                    // Rights can be looked up by id only where the engine gave one.
                    if (role == Role::app && event.id) {
                        EXPECT_TRUE(app.is_app(*event.id));
                    }
                    break;
                }
            }
        }
    }
}
