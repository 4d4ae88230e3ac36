#include <gtest/gtest.h>

#include <vector>

#include "platform/context.hpp"
#include "platform/page/navigation.hpp"

using pindrel::platform::foreign_origin;
using pindrel::platform::is_local_dev_host;
using pindrel::platform::local_page_origin;
using pindrel::platform::NavigationKind;
using pindrel::platform::NavigationRequest;
using pindrel::platform::NavigationTarget;
using pindrel::platform::NavigationVerdict;
using pindrel::platform::PageScope;
using pindrel::platform::UrlPattern;

namespace {

constexpr auto allow = NavigationVerdict::allow;
constexpr auto external = NavigationVerdict::open_externally;
constexpr auto refuse = NavigationVerdict::refuse;

const std::string chooser = "pindrel://localhost/index.html";
const std::string workspace = "https://acme.example.com/app";
const std::string sign_in = "https://login.example.net/authorize?client=acme";

// The main window's own sites: the workspace granted, the service's domain and its subdomains.
std::vector<UrlPattern> own_sites() {
    std::vector<UrlPattern> sites;
    for (const char* text :
         {"https://acme.example.com", "https://service.example", "https://*.service.example"})
        sites.push_back(*UrlPattern::parse(text));
    return sites;
}

}  // namespace

// Where pages may go: by window, by target, by who started it.
TEST(Navigation, DecidesWherePagesMayGo) {
    const struct {
        const char* why;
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
        EXPECT_EQ(decide_navigation(c.request, local_page_origin, "localtest.me", own_sites()),
                  c.verdict);
    }
}

// The user's own way to someone else's site leaves the window; the page's own ways (sign-in)
// do not.
TEST(Navigation, TheUsersWayToAnotherSiteOpensInTheBrowser) {
    constexpr auto link = NavigationKind::link;
    constexpr auto form = NavigationKind::form;
    const auto clicked = [](std::string url, std::string from,
                            NavigationKind kind = NavigationKind::link) {
        return NavigationRequest{.kind = kind,
                                 .url = std::move(url),
                                 .current_url = std::move(from),
                                 .user_gesture = true};
    };
    const struct {
        const char* why;
        NavigationRequest request;
        NavigationVerdict verdict;
    } cases[] = {
        // Someone else's site, clicked or sent by the user from the workspace.
        {"a link in a message", clicked("https://evil.example/login", workspace), external},
        {"a form the user sends", clicked("https://evil.example/login", workspace, form), external},
        {"a look-alike ending in another domain",
         clicked("https://acme.example.com.evil.example/", workspace), external},
        {"a look-alike in other letters (IDN)", clicked("https://аcme.example.com/", workspace),
         external},
        {"user info before another host",
         clicked("https://acme.example.com@evil.example/", workspace), external},
        {"the workspace's host on another port",
         clicked("https://acme.example.com:8443/", workspace), external},
        {"the workspace's host over plain http", clicked("http://acme.example.com/", workspace),
         external},
        {"the service's domain over plain http", clicked("http://service.example/", workspace),
         external},
        {"a frame the engine does not name",
         {.target = NavigationTarget::any_frame,
          .kind = link,
          .url = "https://evil.example/",
          .current_url = workspace,
          .user_gesture = true},
         external},
        {"before anything committed", clicked("https://evil.example/", ""), external},
        {"from the page that stands for an unreachable one",
         clicked("https://evil.example/",
                 "pindrel://localhost/unreachable.html?page=https%3A%2F%2Fevil.example%2F"),
         allow},
        // The window's own sites stay in the window.
        {"within the workspace", clicked("https://acme.example.com/app/inbox", workspace), allow},
        {"the workspace, default port written",
         clicked("https://ACME.example.com:443/x", workspace), allow},
        {"the service's domain", clicked("https://service.example/help", workspace), allow},
        {"a subdomain of it", clicked("https://docs.service.example/", workspace, form), allow},
        {"a local development server", clicked("http://localhost:3000/", workspace), allow},
        {"a name under .localhost over https", clicked("https://acme.localhost/", workspace),
         allow},
        {"a name under the loopback test domain", clicked("http://a.localtest.me:8080/", workspace),
         allow},
        // Sign-in leaves for the identity provider in the page's own ways.
        {"a server's redirect of a clicked link",
         {.kind = link,
          .url = sign_in,
          .current_url = workspace,
          .redirect = true,
          .user_gesture = true},
         allow},
        {"a form posted by the page's script",
         {.kind = form, .url = sign_in, .current_url = workspace},
         allow},
        {"a script's click() on a link",
         {.kind = link, .url = sign_in, .current_url = workspace},
         allow},
        {"a script the user's click runs", clicked(sign_in, workspace, NavigationKind::other),
         allow},
        {"the application's own load",
         {.kind = link,
          .url = sign_in,
          .current_url = workspace,
          .by_app = true,
          .user_gesture = true},
         allow},
        {"back to the sign-in page", clicked(sign_in, workspace, NavigationKind::back_forward),
         allow},
        {"a reload of it", clicked(sign_in, sign_in, NavigationKind::reload), allow},
        // On the identity provider's pages, which the window names.
        {"the user sends its form to its own site",
         clicked("https://login.example.net/password", sign_in, form), allow},
        {"a link to its own pages", clicked("https://login.example.net/help", sign_in), allow},
        {"a link back to the workspace", clicked(workspace, sign_in), allow},
        {"a link to a third site", clicked("https://evil.example/", sign_in), external},
        {"a link to its own host on another port",
         clicked("https://login.example.net:444/", sign_in), external},
        // The local pages choose their way themselves.
        {"the chooser opens an address it could not grant", clicked("https://acme/app", chooser),
         allow},
        // Frames the engine names are inside the page, not the window's page.
        {"a link in a named frame",
         {.target = NavigationTarget::subframe,
          .kind = link,
          .url = "https://video.example/next",
          .current_url = workspace,
          .user_gesture = true},
         allow},
        // New windows go to the browser whoever's they are.
        {"a new window of the workspace",
         {.target = NavigationTarget::new_window,
          .kind = link,
          .url = workspace,
          .current_url = workspace,
          .user_gesture = true},
         external},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(decide_navigation(c.request, local_page_origin, "localtest.me", own_sites()),
                  c.verdict);
    }
    // Before the workspace is granted it is someone else's site like any other.
    EXPECT_EQ(decide_navigation(clicked(workspace, "https://service.example/"), local_page_origin,
                                "localtest.me", {}),
              external);
}

// The origin the window names above a page that is not one of its own.
TEST(Navigation, NamesTheOriginOfAnotherSite) {
    const struct {
        const char* page;
        std::optional<std::string> named;
    } cases[] = {
        {"https://login.example.net/authorize?client=acme#x", "https://login.example.net"},
        {"https://login.example.net:8443/", "https://login.example.net:8443"},
        {"https://LOGIN.example.net:443/", "https://login.example.net"},
        {"https://user:secret@login.example.net/", "https://login.example.net"},
        {"https://аcme.example.com/", "https://xn--cme-5cd.example.com"},
        {"https://acme.example.com.evil.example/", "https://acme.example.com.evil.example"},
        {"https://acme.example.com:8443/", "https://acme.example.com:8443"},
        {"https://203.0.113.7/", "https://203.0.113.7"},
        {"blob:https://evil.example/5f0e", "https://evil.example"},
        // The window's own pages.
        {"https://acme.example.com/app?source=desktop", std::nullopt},
        {"https://service.example/", std::nullopt},
        {"https://eu.service.example/x", std::nullopt},
        {"blob:https://acme.example.com/5f0e", std::nullopt},
        {"http://localhost:3000/app", std::nullopt},
        {"https://127.0.0.1:8443/", std::nullopt},
        {"pindrel://localhost/index.html", std::nullopt},
        {"pindrel://localhost/unreachable.html?page=https%3A%2F%2Fevil.example%2F", std::nullopt},
        // No web page: nothing to name.
        {"about:blank", std::nullopt},
        {"", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(foreign_origin(c.page, local_page_origin, "localtest.me", own_sites()), c.named);
    }
}

// A shipped build names no loopback test domain: then only localhost and its names are local.
TEST(Navigation, LocalDevelopmentHostsWithAndWithoutATestDomain) {
    struct Case {
        const char* host;
        bool with_test_domain;
        bool without;
    };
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
        EXPECT_EQ(is_local_dev_host(c.host, ""), c.without);
    }
}

TEST(Navigation, DownloadsOnlyFromWebPagesInWebWindows) {
    EXPECT_TRUE(may_download(PageScope::web, workspace, local_page_origin));
    EXPECT_TRUE(may_download(PageScope::web, "http://localhost:3000/x", local_page_origin));
    EXPECT_FALSE(may_download(PageScope::web, chooser, local_page_origin));
    EXPECT_FALSE(may_download(PageScope::web, "", local_page_origin));
    EXPECT_FALSE(may_download(PageScope::web, "about:blank", local_page_origin));
    EXPECT_FALSE(may_download(PageScope::local_only, workspace, local_page_origin));
    EXPECT_FALSE(may_download(PageScope::local_only, "pindrel://localhost/settings.html",
                              local_page_origin));
}
