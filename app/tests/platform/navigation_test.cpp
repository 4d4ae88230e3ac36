/*
 * Checks the navigation rules as pure functions of their arguments: no window, engine or network
 * is started. The first test runs a table of requests through decide_navigation, the second asks
 * is_local_dev_host about host names under two settings of the loopback test domain, and the third
 * calls may_download directly. They share two sample addresses, one on the local origin and one
 * remote, and no other state, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/context.hpp"
#include "platform/navigation.hpp"

using pindrel::platform::is_local_dev_host;
using pindrel::platform::local_page_origin;
using pindrel::platform::NavigationRequest;
using pindrel::platform::NavigationTarget;
using pindrel::platform::NavigationVerdict;
using pindrel::platform::PageScope;

namespace {

// Short names for the expected verdicts, so that a table row can end in a single word.
constexpr auto allow = NavigationVerdict::allow;
constexpr auto external = NavigationVerdict::open_externally;
constexpr auto refuse = NavigationVerdict::refuse;

// Stands for a page of the local origin. It has to agree with local_page_origin, which the tests
// pass as the origin to compare with; if the two drifted apart, the rows that expect the chooser
// to be reachable would fail.
const std::string chooser = "pindrel://localhost/index.html";
// Stands for a remote page. As current_url it makes a request come from outside the local origin,
// which is what turns a load of the chooser from allow into refuse unless the application itself
// asked.
const std::string workspace = "https://acme.example.com/app";

}  // namespace

// Where pages may go: by window, by target, by who started it.
TEST(Navigation, DecidesWherePagesMayGo) {
    // Rows often differ in one field, so that a pair shows what that field decides. For the
    // chooser loaded over the workspace, by_app gives allow, user_gesture instead gives refuse,
    // and by_app with redirect gives refuse again: a redirect outweighs the application's own
    // request. With plain http to example.com the gesture alone moves the verdict from refuse to
    // external, yet for file and javascript addresses a gesture changes nothing.
    const struct {
        const char* why;
        // Rows name only the fields that matter and leave the rest at the defaults of
        // NavigationRequest. Designated initializers must follow the order in which the fields are
        // declared, so reordering that struct breaks this table at compile time.
        NavigationRequest request;
        NavigationVerdict verdict;
    } cases[] = {
        // The application's own loads and its own pages reach the local origin.
        {"the app opens the chooser over the workspace",
         {.url = chooser + "?reset=1", .current_url = workspace, .by_app = true},
         allow},
        {"the first load", {.url = chooser, .current_url = "", .by_app = true}, allow},
        {"the chooser reloads itself", {.url = chooser, .current_url = chooser}, allow},
        {"the chooser opens the workspace", {.url = workspace, .current_url = chooser}, allow},
        // A remote page never gets there.
        {"a link from the workspace",
         {.url = chooser, .current_url = workspace, .user_gesture = true},
         refuse},
        {"history.back() from the workspace", {.url = chooser, .current_url = workspace}, refuse},
        {"a frame of the workspace",
         {.target = NavigationTarget::subframe, .url = chooser, .current_url = workspace},
         refuse},
        {"a frame the engine does not name",
         {.target = NavigationTarget::any_frame, .url = chooser + "#x", .current_url = workspace},
         refuse},
        {"a redirect, even from a local page",
         {.url = chooser, .current_url = chooser, .redirect = true},
         refuse},
        {"a redirect during the app's load",
         {.url = chooser, .current_url = workspace, .by_app = true, .redirect = true},
         refuse},
        {"another host of the local scheme",
         {.url = "pindrel://evil/index.html", .current_url = chooser, .user_gesture = true},
         refuse},
        {"before anything committed", {.url = chooser, .current_url = ""}, refuse},
        // The main window: https anywhere, http only to local development servers.
        {"a sign-in page",
         {.url = "https://login.example.net/authorize?x=1", .current_url = workspace},
         allow},
        {"a local development server",
         {.url = "http://localhost:3000/app", .current_url = chooser},
         allow},
        {"a name under the loopback test domain",
         {.url = "http://acme.localtest.me:8080/", .current_url = chooser},
         allow},
        {"a look-alike of it",
         {.url = "http://localtest.me.evil.com/", .current_url = workspace},
         refuse},
        {"plain http elsewhere, clicked",
         {.url = "http://example.com/", .current_url = workspace, .user_gesture = true},
         external},
        {"plain http elsewhere, by script",
         {.url = "http://example.com/", .current_url = workspace},
         refuse},
        {"mailto clicked",
         {.url = "mailto:a@example.com", .current_url = workspace, .user_gesture = true},
         external},
        {"tel by script", {.url = "tel:+123", .current_url = workspace}, refuse},
        {"file",
         {.url = "file:///etc/passwd", .current_url = workspace, .user_gesture = true},
         refuse},
        {"javascript",
         {.url = "javascript:alert(1)", .current_url = workspace, .user_gesture = true},
         refuse},
        {"a custom scheme handler",
         {.url = "steam://run/1", .current_url = workspace, .user_gesture = true},
         refuse},
        {"not an address", {.url = "", .current_url = workspace}, refuse},
        // Frames inside the page.
        {"an http frame",
         {.target = NavigationTarget::subframe,
          .url = "http://x.example/",
          .current_url = workspace},
         allow},
        {"a blank frame",
         {.target = NavigationTarget::any_frame, .url = "about:blank", .current_url = workspace},
         allow},
        {"a blob frame",
         {.target = NavigationTarget::any_frame,
          .url = "blob:https://acme.example.com/1",
          .current_url = workspace},
         allow},
        {"a file frame",
         {.target = NavigationTarget::subframe, .url = "file:///x", .current_url = workspace},
         refuse},
        // New windows never open inside the application.
        {"target=_blank clicked",
         {.target = NavigationTarget::new_window,
          .url = "https://docs.example.com/",
          .current_url = workspace,
          .user_gesture = true},
         external},
        {"window.open by script",
         {.target = NavigationTarget::new_window,
          .url = "https://docs.example.com/",
          .current_url = workspace},
         refuse},
        {"a new window of the chooser",
         {.target = NavigationTarget::new_window,
          .url = chooser,
          .current_url = chooser,
          .user_gesture = true},
         refuse},
        {"a new window for mail",
         {.target = NavigationTarget::new_window,
          .url = "mailto:a@example.com",
          .current_url = workspace,
          .user_gesture = true},
         external},
        // The settings window keeps to local pages; its links go to the browser.
        {"settings: its own page",
         {.scope = PageScope::local_only,
          .url = "pindrel://localhost/settings.html",
          .current_url = "pindrel://localhost/settings.html"},
         allow},
        {"settings: a link out",
         {.scope = PageScope::local_only,
          .target = NavigationTarget::any_frame,
          .url = "https://pindrel.app/help",
          .current_url = "pindrel://localhost/settings.html",
          .user_gesture = true},
         external},
        {"settings: a script going out",
         {.scope = PageScope::local_only,
          .url = "https://pindrel.app/help",
          .current_url = "pindrel://localhost/settings.html"},
         refuse},
        {"settings: a remote frame",
         {.scope = PageScope::local_only,
          .target = NavigationTarget::subframe,
          .url = "https://pindrel.app/",
          .current_url = "pindrel://localhost/settings.html"},
         refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Found through the namespace of its argument's type, since no using-declaration names it.
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace
        // above tells which row it was.
        EXPECT_EQ(decide_navigation(c.request, local_page_origin, "localtest.me"), c.verdict);
    }
}

// A shipped build names no loopback test domain: then only localhost and its names are local.
TEST(Navigation, LocalDevelopmentHostsWithAndWithoutATestDomain) {
    struct Case {
        const char* host;
        // Expected answer when the test domain is "localtest.me"; the next field is the answer
        // when it is empty.
        bool with_test_domain;
        bool without;
    };
    // Near misses guard the comparison at both ends: "evillocalhost" and "xlocaltest.me" lack the
    // dot before the suffix, and "localhost.evil.com" only starts with a local name. The rows
    // "evil.com.", "." and "" matter for the empty test domain: comparing with a dot plus an empty
    // name would accept any host ending in a dot, and comparing for equality would accept the
    // empty host.
    const Case cases[] = {
        {"localhost", true, true},
        {"127.0.0.1", true, true},
        {"team.localhost", true, true},
        {"localtest.me", true, false},
        {"acme.localtest.me", true, false},
        {"localtest.me.evil.com", false, false},
        {"evillocalhost", false, false},
        {"evil.com.", false, false},
        {".", false, false},
        {"", false, false},
        {"xlocaltest.me", false, false},
        {"localhost.evil.com", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(is_local_dev_host(c.host, "localtest.me"), c.with_test_domain);
        // An empty domain has to switch the rule off, not match everything: "acme.localtest.me" is
        // true above and false here, while "team.localhost" stays true in both.
        EXPECT_EQ(is_local_dev_host(c.host, ""), c.without);
    }
}

// Two conditions must hold together, the window's scope and the page's address, so the
// expectations vary one while keeping the other.
TEST(Navigation, DownloadsOnlyFromWebPagesInWebWindows) {
    EXPECT_TRUE(may_download(PageScope::web, workspace, local_page_origin));
    // Plain http is enough here when the page comes from a local development server.
    EXPECT_TRUE(may_download(PageScope::web, "http://localhost:3000/x", local_page_origin));
    EXPECT_FALSE(may_download(PageScope::web, chooser, local_page_origin));
    // An empty address, as before a first page has committed, and about:blank below count as no
    // web page, so the web scope alone does not permit the download.
    EXPECT_FALSE(may_download(PageScope::web, "", local_page_origin));
    EXPECT_FALSE(may_download(PageScope::web, "about:blank", local_page_origin));
    // The same page as in the first expectation; only the scope differs, and it alone turns the
    // answer to false.
    EXPECT_FALSE(may_download(PageScope::local_only, workspace, local_page_origin));
    EXPECT_FALSE(may_download(PageScope::local_only, "pindrel://localhost/settings.html",
                              local_page_origin));
}
