/*
 * Checks which pages may call which commands and be given which permissions, by sending calls as
 * if from a chosen window and address. A call is first credited to the document that made it, then
 * held against the permission sets and granted workspaces, and only then are its arguments read
 * and the command run. Refusals in the first two steps share one ACL message, while later ones
 * have texts of their own, so the expected text shows how far a call got. Most tests work inside a
 * running application; URL patterns and call attribution are also tested directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assembled_app.hpp"
#include "lib/build_config.hpp"
#include "lib/workspace.hpp"
#include "platform/attribution.hpp"
#include "platform/navigation.hpp"
#include "platform/permissions/url_pattern.hpp"
#include "settings/settings_commands.hpp"
#include "settings/settings_state.hpp"

using namespace pindrel;
using nlohmann::ordered_json;
using platform::AppHandle;
using platform::CommandResult;
using platform::null::NullBackend;
using test_support::AssembledApp;

namespace {

// Taken from the build's configuration, so the service addresses below follow whatever domain the
// build is made for.
const std::string domain = build_config::service_domain;
// Unlike the service domain, this origin is in no packaged permission set; it is admitted only
// after allow_workspace has been called for it.
const std::string granted = "https://acme.example.com";

// A page that makes calls: the window it is shown in and its address. The name also serves as the
// key into the table of allowed commands, so the two spellings have to agree; a name without an
// entry there is expected to be refused everything.
struct Page {
    const char* name;
    const char* window;
    std::string url;
};

// Arguments every command accepts.
ordered_json valid_args(std::string_view command) {
    // An origin that no page in the matrix uses, so that a successful grant in the middle of the
    // run does not change what a later page may do.
    if (command == "allow_workspace") return {{"origin", "https://other.example.com"}};
    if (command == "desktop_notify") return {{"kind", "app"}, {"title", "t"}, {"body", "b"}};
    // Writes the value the setting has by default, so the call succeeds without switching off
    // anything that later calls use.
    if (command == "set_setting") return {{"key", "notify_app"}, {"value", true}};
    // The remaining commands take no arguments, and the made-up names are refused before arguments
    // matter.
    return ordered_json::object();
}

// What the application's own pages use, in either window. No web page may call these, not even a
// granted workspace.
const std::vector<std::string> settings_commands = {"allow_workspace",   "change_workspace",
                                                    "check_for_updates", "close_settings",
                                                    "get_settings",      "set_setting"};
// What a workspace page may call from the main window. The local page in the main window holds
// these as well, the settings window does not.
const std::vector<std::string> workspace_commands = {"desktop_notify", "install_update",
                                                     "pending_update_version"};

}  // namespace

// Tries twelve pages against twelve command names, 144 calls in one run. A refusal has to carry
// the ACL message exactly, so a call that got past the check and failed later for another reason
// does not pass for a refusal.
TEST(Bridge, PermissionMatrix) {
    // The refused rows each differ from an admitted one in a single respect: the window, the port,
    // the scheme, the host's ending, or the host behind the local scheme.
    const Page pages[] = {
        {"local page in main", "main", "pindrel://localhost/index.html"},
        {"local page in settings", "settings", "pindrel://localhost/settings.html"},
        {"service subdomain in main", "main", "https://acme." + domain + "/app?source=desktop"},
        {"service domain in main", "main", "https://" + domain + "/x#y"},
        {"service subdomain in settings", "settings", "https://acme." + domain + "/"},
        {"granted origin in main", "main", granted + "/app?source=desktop"},
        {"granted origin in settings", "settings", granted + "/app"},
        {"granted host, other port", "main", "https://acme.example.com:8443/"},
        {"ungranted origin in main", "main", "https://evil.example.org/"},
        {"plain HTTP service domain", "main", "http://acme." + domain + "/"},
        {"look-alike of the service domain", "main", "https://" + domain + ".evil.com/"},
        {"local scheme, other host", "main", "pindrel://evil/index.html"},
    };
    // What each page may call; everything else is refused by the ACL.
    const std::map<std::string, std::vector<std::string>> allowed = {
        {"local page in main",
         [] {
             // Joins the two lists for the one page that holds both; the lambda is called on the
             // spot to give the map its value.
             auto all = settings_commands;
             all.insert(all.end(), workspace_commands.begin(), workspace_commands.end());
             return all;
         }()},
        {"local page in settings", settings_commands},
        {"service subdomain in main", workspace_commands},
        {"service domain in main", workspace_commands},
        {"granted origin in main", workspace_commands},
    };
    std::vector<std::string> commands = settings_commands;
    commands.insert(commands.end(), workspace_commands.begin(), workspace_commands.end());
    // Names that no command has: one in the wrong case, one cut short and one empty. They get the
    // ACL refusal from every page, the local ones included, so an unknown name answers just as a
    // forbidden one does.
    commands.insert(commands.end(), {"SET_SETTING", "get_setting", ""});

    AssembledApp app;
    app.run([&](const AppHandle& handle, NullBackend& backend) {
        // The window and the grant have to be in place before the loop, since several rows call
        // from the settings window or from the granted origin.
        settings::open_settings_window(handle);
        ASSERT_TRUE(allow_workspace(handle, granted));
        for (const auto& page : pages) {
            // A page missing from the table gives the end iterator, which makes every command
            // below an expected refusal.
            const auto it = allowed.find(page.name);
            for (const auto& command : commands) {
                SCOPED_TRACE(std::string(page.name) + " calls '" + command + "'");
                const bool may =
                    it != allowed.end() &&
                    std::find(it->second.begin(), it->second.end(), command) != it->second.end();
                CommandResult result =
                    backend.call_from(page.window, page.url, command, valid_args(command));
                // An admitted call has to succeed outright, which is why valid arguments are
                // passed: a failure here is then not the arguments' fault.
                if (may) {
                    EXPECT_TRUE(result.has_value()) << result.error();
                } else {
                    ASSERT_FALSE(result.has_value()) << result->dump();
                    // The message repeats the name as it was sent. For the empty name it reads
                    // "Command", two spaces, then "not allowed by ACL".
                    EXPECT_EQ(result.error(), "Command " + command + " not allowed by ACL");
                }
                // The close_settings call above closes the window; bring it back.
                if (!handle.window("settings")) settings::open_settings_window(handle);
            }
            // The notification permission goes with the main window. The local settings page has
            // an entry in the table but sits in the other window, so nothing is expected for it.
            const bool notify = it != allowed.end() && std::string(page.window) == "main";
            EXPECT_EQ(backend.may_notify(page.window, page.url), notify) << page.name;
        }
    });
}

// Follows calls that pass the permission check: first those that fail on their arguments, then the
// results of those that succeed.
TEST(Bridge, ArgumentErrorsAndResults) {
    AssembledApp app;
    app.run([](const AppHandle& handle, NullBackend& backend) {
        const std::string local = "pindrel://localhost/settings.html";
        settings::open_settings_window(handle);
        // The arguments are read one by one and the first that is wrong is reported: with 1 for
        // the key and 2 for the value, the message names only the key. The name of a setting is
        // matched exactly, so "Start_Minimized" is unknown. An array has no named entries, so the
        // first required one, kind, is reported missing.
        const struct {
            const char* command;
            ordered_json args;
            std::string error;
        } cases[] = {
            {"set_setting",
             {{"key", "notify_app"}},
             "command set_setting missing required key value"},
            {"set_setting", {{"value", true}}, "command set_setting missing required key key"},
            {"set_setting",
             {{"key", "notify_app"}, {"value", "true"}},
             "invalid args `value` for command `set_setting`: invalid type: string \"true\", "
             "expected a boolean"},
            {"set_setting",
             {{"key", 1}, {"value", 2}},
             "invalid args `key` for command `set_setting`: invalid type: integer `1`, expected "
             "a string"},
            {"set_setting", {{"key", "version"}, {"value", true}}, "unknown setting"},
            {"set_setting", {{"key", "Start_Minimized"}, {"value", true}}, "unknown setting"},
            {"allow_workspace", ordered_json::object(),
             "command allow_workspace missing required key origin"},
            {"allow_workspace",
             {{"origin", nullptr}},
             "invalid args `origin` for command `allow_workspace`: invalid type: null, expected "
             "a string"},
            {"allow_workspace", {{"origin", "https://acme"}}, "not a workspace address"},
            {"desktop_notify",
             {{"kind", "app"}, {"title", "t"}},
             "command desktop_notify missing required key body"},
            {"desktop_notify", ordered_json::array(),
             "command desktop_notify missing required key kind"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
            // The local page in the main window may call each command in the table, so no error
            // here can be an ACL refusal.
            auto result =
                backend.call_from("main", "pindrel://localhost/index.html", c.command, c.args);
            ASSERT_FALSE(result.has_value()) << result->dump();
            EXPECT_EQ(result.error(), c.error);
        }
        // Compared with a default-constructed value, since no settings file was written and the
        // run began with the defaults.
        EXPECT_EQ(handle.state<settings::SettingsState>().snapshot(), settings::Settings{})
            << "no failed call changed anything";

        // Results are compact JSON; extra arguments are ignored.
        auto view = backend.call_from("settings", local, "get_settings", {{"x", 1}});
        ASSERT_TRUE(view);
        // Compared as text, so the order of the keys and the absence of spaces count too. The
        // stored settings come first, then start_at_login and the version, which set_setting does
        // not accept as a key.
        EXPECT_EQ(view->dump(),
                  R"({"start_minimized":true,"close_to_tray":true,"notifications":true,)"
                  R"("notify_messages":true,"notify_calls":true,"notify_app":true,)"
                  R"("notify_updates":true,"start_at_login":false,"version":")" +
                      std::string(build_config::version) + R"("})");
        // With no update waiting the answer is null, which is a success and not an error.
        auto none =
            backend.call_from("main", "pindrel://localhost/index.html", "pending_update_version");
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->is_null());
        // With nothing to install the command succeeds and answers false.
        auto install =
            backend.call_from("main", "pindrel://localhost/index.html", "install_update");
        ASSERT_TRUE(install);
        EXPECT_EQ(*install, false);
        auto closed = backend.call_from("settings", local, "close_settings");
        ASSERT_TRUE(closed);
        EXPECT_TRUE(closed->is_null());
        // The window is gone by the time the call has returned, within the same task; the next
        // call relies on that to find no settings window.
        EXPECT_EQ(handle.window("settings"), nullptr);
        auto again = backend.call_from("main", "pindrel://localhost/index.html", "close_settings");
        ASSERT_TRUE(again) << "no settings window is no error";
    });
}

TEST(WorkspaceGrant, AcceptsWorkspaceOriginsOnly) {
    const struct {
        const char* input;
        const char* identifier;  // nullptr: refused
    } cases[] = {
        {"https://acme.example.com", "workspace-https---acme-example-com"},
        {"https://acme.example.com/", "workspace-https---acme-example-com"},
        {"HTTPS://ACME.Example.COM:443", "workspace-https---acme-example-com"},
        {"https://acme.example.com:8443", "workspace-https---acme-example-com-8443"},
        {"http://localhost:3000", "workspace-http---localhost-3000"},
        {"https://localhost", "workspace-https---localhost"},
        {"https://127.0.0.1", "workspace-https---127-0-0-1"},
        {"http://127.0.0.1:8080", "workspace-http---127-0-0-1-8080"},
        {"http://team.localhost", "workspace-http---team-localhost"},
        {"http://localtest.me:5173", "workspace-http---localtest-me-5173"},
        {"http://acme.localtest.me", "workspace-http---acme-localtest-me"},
        {"https://0x7f.1", "workspace-https---127-0-0-1"},
        {"https://b\xc3\xbc"
         "cher.example",
         "workspace-https---xn--bcher-kva-example"},
        {"http://acme.example.com", nullptr},
        {"http://localtest.me.evil.com", nullptr},
        {"http://evillocalhost", nullptr},
        {"https://acme", nullptr},
        {"https://acme.example.com/app", nullptr},
        {"https://acme.example.com/?", nullptr},
        {"https://acme.example.com/#", nullptr},
        {"https://acme.example.com?x=1", nullptr},
        {"https://user@acme.example.com", nullptr},
        {"https://:pw@acme.example.com", nullptr},
        {"https://[::1]", nullptr},
        {"ftp://acme.example.com", nullptr},
        {"wss://acme.example.com", nullptr},
        {"javascript:alert(1)", nullptr},
        {"acme.example.com", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto origin = workspace_origin(c.input);
        // Stops at the first row whose acceptance is wrong, before the optional is read.
        ASSERT_EQ(origin.has_value(), c.identifier != nullptr);
        if (origin) {
            EXPECT_EQ(workspace_grant_identifier(*origin), c.identifier);
        }
    }
    // The returned origin is what later comparisons use, so different spellings of one address
    // must give the same text: lower case, no default port, no trailing slash.
    EXPECT_EQ(workspace_origin("HTTPS://ACME.Example.COM:443"), "https://acme.example.com");
    EXPECT_EQ(workspace_origin("http://localhost:3000"), "http://localhost:3000");
}

TEST(WorkspaceGrant, GrantsTheOriginInTheMainWindowOnly) {
    AssembledApp app;
    app.run([](const AppHandle& handle, NullBackend& backend) {
        // Without this the refusals for the settings window would say nothing about the grant, as
        // there would be no such window.
        settings::open_settings_window(handle);
        const std::string first = "http://localhost:3000/app?source=desktop";
        const std::string second = "https://team.example.net/app";
        // Sends a complete and valid notice call, so a failure is down to the window and the
        // address alone.
        const auto notify = [&](const char* window, const std::string& url) {
            return backend.call_from(window, url, "desktop_notify",
                                     {{"kind", "messages"}, {"title", "t"}, {"body", "b"}});
        };
        EXPECT_FALSE(notify("main", first)) << "not granted yet";
        // The second round repeats a grant that is already in force, which must succeed in the
        // same way as the first.
        for (int twice = 0; twice < 2; ++twice) {
            auto granted_result =
                backend.call_from("main", "pindrel://localhost/index.html", "allow_workspace",
                                  {{"origin", "http://localhost:3000"}});
            ASSERT_TRUE(granted_result) << granted_result.error();
            EXPECT_TRUE(granted_result->is_null());
        }
        // Grants a second origin without going through a page. The earlier grant has to survive
        // it, as the next two calls show.
        ASSERT_TRUE(allow_workspace(handle, "https://team.example.net"));
        EXPECT_TRUE(notify("main", first));
        EXPECT_TRUE(notify("main", second));
        EXPECT_FALSE(notify("settings", first));
        EXPECT_FALSE(notify("settings", second));
        EXPECT_FALSE(notify("main", "http://localhost:3001/")) << "another port";
        EXPECT_FALSE(notify("main", "https://localhost:3000/")) << "another scheme";
        // Being granted does not let a workspace pass the grant on: the commands of the
        // application's own pages stay refused to it.
        EXPECT_EQ(backend.call_from("main", first, "allow_workspace", {{"origin", second}}).error(),
                  "Command allow_workspace not allowed by ACL");
        EXPECT_EQ(backend.call_from("main", first, "get_settings").error(),
                  "Command get_settings not allowed by ACL");
        // One notice for each admitted call; the refused calls, before and after the grant, left
        // no trace.
        EXPECT_EQ(backend.record()->notifier.notices().size(), 2u);
    });
}

// "a-b.localhost" and "a.b.localhost" share an identifier; a grant of either must not undo or
// block the other.
TEST(WorkspaceGrant, OriginsWhoseIdentifiersCoincideAreBothAdmitted) {
    const std::string first = "http://a-b.localhost:3000", second = "http://a.b.localhost:3000";
    // The collision is asserted first: if the identifiers differed, the rest would pass without
    // testing anything.
    ASSERT_EQ(workspace_grant_identifier(first), workspace_grant_identifier(second));
    AssembledApp app;
    app.run([&](const AppHandle&, NullBackend& backend) {
        const std::string chooser = "pindrel://localhost/index.html";
        // Granting the first origin once more covers the case where the shared identifier was last
        // taken by the other one.
        for (const auto& origin : {first, second, first}) {
            auto granted_result =
                backend.call_from("main", chooser, "allow_workspace", {{"origin", origin}});
            ASSERT_TRUE(granted_result) << granted_result.error();
        }
        for (const auto& origin : {first, second}) {
            // Each origin has to be admitted on its own account, by the command check and by the
            // notification permission alike.
            EXPECT_TRUE(backend.call_from("main", origin + "/app", "pending_update_version"))
                << origin;
            EXPECT_TRUE(backend.may_notify("main", origin + "/app")) << origin;
        }
        // Neither grant reaches another port of the same host.
        EXPECT_FALSE(
            backend.call_from("main", "http://a.b.localhost:3001/", "pending_update_version"));
    });
}

// A pattern admits a URL when scheme, host and port agree after parsing. A leading "*." stands for
// one or more labels, so "a.b.pindrel.app" matches and the bare "pindrel.app" does not.
TEST(UrlPattern, MatchesParsedOriginsNotText) {
    const struct {
        const char* pattern;
        const char* url;
        bool matches;
    } cases[] = {
        {"https://*.pindrel.app", "https://acme.pindrel.app/app?x#y", true},
        {"https://*.pindrel.app", "https://a.b.pindrel.app/", true},
        {"https://*.pindrel.app", "https://ACME.Pindrel.App./", false},  // trailing dot: other host
        {"https://*.pindrel.app", "https://pindrel.app/", false},
        {"https://*.pindrel.app", "https://pindrel.app.evil.com/", false},
        {"https://*.pindrel.app", "https://evilpindrel.app/", false},
        {"https://*.pindrel.app", "http://acme.pindrel.app/", false},
        {"https://*.pindrel.app", "https://acme.pindrel.app:444/", false},
        {"https://*.pindrel.app", "https://acme.pindrel.app:443/", true},
        {"https://*.pindrel.app", "https://acme.pindrel.app@evil.com/", false},
        // A backslash ends the host of a special URL, as in the engine: this is acme.pindrel.app.
        {"https://*.pindrel.app", "https://evil.com@acme.pindrel.app\\@evil.com/", true},
        {"https://pindrel.app", "https://PINDREL.app/", true},
        {"https://pindrel.app", "https://pindrel.app%2eevil.com/", false},
        {"http://localhost:3000", "http://localhost:3000/app", true},
        {"http://localhost:3000", "http://localhost/", false},
        {"http://127.0.0.1:8080", "http://0x7f.0.0.1:8080/", true},
        {"https://xn--bcher-kva.example",
         "https://b\xc3\xbc"
         "cher.example/",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
        auto pattern = platform::UrlPattern::parse(c.pattern);
        ASSERT_TRUE(pattern);
        // The address is parsed before it is matched, so letter case, escapes and international
        // names are settled by then and the pattern compares normalized parts.
        auto url = url::parse(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(pattern->matches(*url), c.matches);
    }
    // A wildcard may stand only as the whole first label with a name after it, not alone, in the
    // middle or before an IP address. A path, a user name or text that is no URL makes the pattern
    // invalid too.
    for (const char* bad : {"https://*", "https://a.*.b", "https://x.com/path", "https://*.[::1]",
                            "https://u@x.com", "not a pattern"})
        EXPECT_FALSE(platform::UrlPattern::parse(bad)) << bad;
}

// A call is credited only if it comes from the main frame, the window is not leaving its page, and
// the calling document has the same origin as the page last committed. Paths, queries and
// fragments do not count: "/app" and "/other#x" on one host agree, while port 8443 against the
// default does not.
TEST(Bridge, CallsBelongToTheDocumentThatMadeThem) {
    const std::string local = "pindrel://localhost/";
    // The document is where the call came from and the committed address is what the window shows.
    // The last two flags are the expected results: whether the call is credited at all and, if so,
    // whether it comes from one of the application's own pages.
    const struct {
        const char* why;
        const char* document;
        bool main_frame;
        const char* committed;
        bool leaving;
        bool attributed;
        bool own_page;
    } cases[] = {
        {"local page", "pindrel://localhost/index.html", true,
         "pindrel://localhost/index.html?reset=1", false, true, true},
        {"web page after pushState", "https://acme.example.com/app", true,
         "https://acme.example.com/other#x", false, true, false},
        {"frame inside a local page", "pindrel://localhost/index.html", false,
         "pindrel://localhost/index.html", false, false, false},
        {"frame inside a web page", "https://acme.example.com/app", false,
         "https://acme.example.com/app", false, false, false},
        // An outgoing page's unload handlers and timers: its own address, not the new page's.
        {"gone: another site shows now", "https://acme.example.com/app", true,
         "https://evil.example.org/", false, false, false},
        {"gone: the chooser shows now", "https://evil.example.org/", true,
         "pindrel://localhost/index.html?reset=1", false, false, false},
        {"gone: a web page shows now", "pindrel://localhost/index.html", true,
         "https://acme.example.com/", false, false, false},
        {"gone: other scheme", "https://acme.example.com/app", true, "http://acme.example.com/app",
         false, false, false},
        {"gone: other port", "https://acme.example.com/app", true, "https://acme.example.com:8443/",
         false, false, false},
        // While the window loads another page, the page it shows is leaving.
        {"leaving web page", "https://acme.example.com/app", true, "https://acme.example.com/app",
         true, false, false},
        {"leaving local page", "pindrel://localhost/index.html", true,
         "pindrel://localhost/index.html", true, false, false},
        {"nothing committed yet", "pindrel://localhost/index.html", true, "", false, false, false},
        // Opaque origins are never the same as one another.
        {"other local host", "pindrel://evil/index.html", true, "pindrel://evil/index.html", false,
         false, false},
        {"data page", "data:text/html,x", true, "data:text/html,x", false, false, false},
        {"blank page", "about:blank", true, "about:blank", false, false, false},
        {"no address", "", true, "", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto caller = platform::attribute_call({.window = "main",
                                                .document_url = c.document,
                                                .main_frame = c.main_frame,
                                                .committed_url = c.committed,
                                                .leaving = c.leaving},
                                               local);
        // Rows that are not credited end here; the optional is read only when it holds a caller.
        ASSERT_EQ(caller.has_value(), c.attributed);
        if (caller) {
            EXPECT_EQ(caller->window, "main");
            // In the pushState row this is "/app", the address the call came with, and not
            // "/other#x", which the window shows.
            EXPECT_EQ(caller->page.href(), url::parse(c.document)->href()) << "the document's URL";
            EXPECT_EQ(caller->local, c.own_page);
        }
    }
}

// Calls the engine cannot credit to the page the window shows change nothing, whatever they ask.
TEST(Bridge, StaleSubframeAndLeavingCallsChangeNothing) {
    AssembledApp app;
    app.run([&](const AppHandle& handle, NullBackend& backend) {
        const std::string chooser = "pindrel://localhost/index.html";
        const std::string site = "https://evil.example.org/";
        // Each row gives the window, the calling document, whether it is the main frame, the
        // committed address and whether the page is leaving. Each involves a page that could
        // change settings if the call were credited to it, so the refusals come from the
        // attribution and not from a lack of rights.
        const platform::PageFacts refused_facts[] = {
            {"main", chooser, false, chooser, false},                            // a frame
            {"main", site, true, chooser + "?reset=1", false},                   // gone
            {"main", chooser, true, chooser, true},                              // leaving
            {"settings", "pindrel://localhost/settings.html", true, "", false},  // not committed
        };
        // The last row calls from this window, so it has to exist; only the missing committed
        // address is then left to refuse the call.
        settings::open_settings_window(handle);
        for (const auto& facts : refused_facts) {
            SCOPED_TRACE(facts.document_url + " in " + facts.window);
            // The arguments are valid and would change a default, so a call that slipped through
            // would leave a settings file for the check after the loop.
            EXPECT_EQ(
                backend.call("set_setting", R"({"key":"notify_app","value":false})", facts).error(),
                "Command set_setting not allowed by ACL");
            // Names the same site that is asked about after the loop, so a grant made by mistake
            // would show there.
            EXPECT_EQ(
                backend.call("allow_workspace", R"({"origin":"https://evil.example.org"})", facts)
                    .error(),
                "Command allow_workspace not allowed by ACL");
            EXPECT_EQ(
                backend.call("desktop_notify", R"({"kind":"app","title":"t","body":"b"})", facts)
                    .error(),
                "Command desktop_notify not allowed by ACL");
            // Permission prompts go by the same facts as commands, so a request from such a
            // document is refused as well.
            EXPECT_FALSE(
                backend.permission_request(facts, platform::PermissionKind::notifications));
        }
        // The effects are checked as well as the answers: no settings saved, no notice raised and
        // no origin granted, over all the rows.
        EXPECT_FALSE(std::filesystem::exists(app.settings_file()));
        EXPECT_TRUE(backend.record()->notifier.notices().empty());
        EXPECT_FALSE(backend.may_notify("main", site + "app")) << "not granted";
    });
}

// The permission check comes before the arguments are read; oversized arguments are refused
// unread.
TEST(Bridge, PermissionBeforeArgumentsAndASizeLimit) {
    AssembledApp app;
    app.run([&](const AppHandle&, NullBackend& backend) {
        // The two callers differ in their rights: the workspace may not call set_setting and the
        // chooser may. Both are main frames showing the page they call from, so the attribution
        // refuses neither.
        const platform::PageFacts workspace{"main", "https://acme." + domain + "/app", true,
                                            "https://acme." + domain + "/app", false};
        const platform::PageFacts chooser{"main", "pindrel://localhost/index.html", true,
                                          "pindrel://localhost/index.html", false};
        // The padding alone is as long as the limit, and the 43 characters around it take the
        // whole over it. The key "pad" means nothing to the command and would be ignored as an
        // extra argument.
        const std::string huge = R"({"key":"notify_app","value":false,"pad":")" +
                                 std::string(platform::max_call_arguments, 'x') + R"("})";
        // With 100000 characters this is well below the limit, so it is the form and not the size
        // that is wrong.
        const std::string deep = std::string(100000, '[');  // not even JSON
        // Too large, deeply nested or cut off, the arguments make no difference to the answer: a
        // caller without the right gets the ACL refusal, not a parse or size error.
        for (const auto& args : {huge, deep, std::string("{")}) {
            EXPECT_EQ(backend.call("set_setting", args, workspace).error(),
                      "Command set_setting not allowed by ACL");
        }
        // The same text from a page that holds the right gets as far as the size check, which has
        // an error of its own.
        EXPECT_EQ(backend.call("set_setting", huge, chooser).error(),
                  "invalid args for command `set_setting`: larger than 1 MiB");
        EXPECT_FALSE(std::filesystem::exists(app.settings_file())) << "the body did not run";
        // Just under the limit is read as usual.
        const std::string padded = R"({"key":"notify_app","value":false,"pad":")" +
                                   std::string(platform::max_call_arguments - 64, 'x') + R"("})";
        ASSERT_LE(padded.size(), platform::max_call_arguments);
        auto view = backend.call("set_setting", padded, chooser);
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ((*view)["notify_app"], false);
    });
}

// Builds an application from the bare in-memory backend with a command handler of its own, so that
// one command can be made to throw.
TEST(Bridge, ACommandThatThrowsAnswersAnErrorAndTheLoopGoesOn) {
    auto backend = std::make_unique<NullBackend>(NullBackend::Options{});
    // The builder takes ownership of the backend, so a plain pointer is kept for posting work and
    // making calls. It must not be used once the built application is gone.
    auto* null_backend = backend.get();
    platform::Builder builder(std::move(backend));
    int calls = 0;
    // This handler answers whatever command reaches it and counts it first, so the count includes
    // the call that throws.
    builder.commands(
        [&](const AppHandle&, const platform::Invocation& call) -> std::optional<CommandResult> {
            ++calls;
            if (call.command == "close_settings") throw std::runtime_error("broken");
            return ordered_json(nullptr);
        });
    // The packaged context brings the permission sets, without which the chooser's calls would be
    // refused before they reached the handler.
    auto context = make_packaged_context();
    ASSERT_TRUE(context);
    auto built = builder.build(std::move(*context));
    ASSERT_TRUE(built);
    const platform::PageFacts chooser{"main", "pindrel://localhost/index.html", true,
                                      "pindrel://localhost/index.html", false};
    // Queued before the loop starts and run by it, so the calls are made from inside the running
    // application.
    null_backend->post([&] {
        // The caller learns only that the command failed; the exception's own text, "broken", is
        // not part of the answer.
        EXPECT_EQ(null_backend->call("close_settings", "{}", chooser).error(),
                  "Command close_settings failed");
        EXPECT_TRUE(null_backend->call("get_settings", "{}", chooser));
    });
    // No task asks to quit, so the run ends with the backend's idle code, which also shows that
    // the exception did not end the loop.
    EXPECT_EQ(built->run(), NullBackend::idle_exit_code);
    // Both calls reached the handler, the second after the first had thrown.
    EXPECT_EQ(calls, 2);
}

// Notifications go to workspaces and to the chooser in the main window, camera and microphone to
// workspaces alone. The settings page is given neither, though it is one of the application's own.
TEST(PermissionRequests, OnlyNotificationsAndCallsForThePagesThatHoldThem) {
    using Kind = platform::PermissionKind;
    const std::string workspace = "https://acme." + domain + "/app";
    const struct {
        const char* why;
        const char* window;
        std::string page;
        bool notifications;
        bool calls;  // camera and microphone
    } cases[] = {
        {"service workspace in main", "main", workspace, true, true},
        {"granted workspace in main", "main", granted + "/app", true, true},
        {"ungranted site in main", "main", "https://evil.example.org/", false, false},
        {"the chooser in main", "main", "pindrel://localhost/index.html", true, false},
        {"settings page", "settings", "pindrel://localhost/settings.html", false, false},
    };
    AssembledApp app;
    app.run([&](const AppHandle& handle, NullBackend& backend) {
        settings::open_settings_window(handle);
        ASSERT_TRUE(allow_workspace(handle, granted));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.why);
            // The document and the committed address are the same and the frame is the main one,
            // so the call is credited and only the window and the page decide.
            const platform::PageFacts facts{c.window, c.page, true, c.page, false};
            EXPECT_EQ(backend.permission_request(facts, Kind::notifications), c.notifications);
            EXPECT_EQ(backend.permission_request(facts, Kind::camera), c.calls);
            EXPECT_EQ(backend.permission_request(facts, Kind::microphone), c.calls);
            // These kinds are refused to every page in the table, workspaces included, so a newly
            // supported kind has to be allowed on purpose.
            for (auto never :
                 {Kind::display_capture, Kind::geolocation, Kind::pointer_lock,
                  Kind::clipboard_read, Kind::device_enumeration, Kind::media_keys, Kind::other})
                EXPECT_FALSE(backend.permission_request(facts, never));
            // The same request from a page the window is leaving: the camera is refused even to
            // the workspaces that were given it just above.
            auto leaving = facts;
            leaving.leaving = true;
            EXPECT_FALSE(backend.permission_request(leaving, Kind::camera));
        }
    });
}

// A setting that cannot be written to disk still takes effect until the application ends. The
// problem is logged and the command succeeds; start_at_login, which lives in the system, reports
// its failure to the caller.
TEST(SettingsCommands, AFailedSaveKeepsTheChangeForTheRun) {
    AssembledApp app;
    // The configuration folder cannot be created: a file stands where it should be.
    pindrel::test_support::write_text(app.settings_file().parent_path(), "");
    app.run([&](const AppHandle& handle, NullBackend& backend) {
        ::testing::internal::CaptureStderr();
        auto view = backend.call_from("main", "pindrel://localhost/index.html", "set_setting",
                                      {{"key", "close_to_tray"}, {"value", false}});
        // Only the start is compared, because what follows depends on the path and on the system's
        // wording.
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    ::testing::StartsWith("pindrel: cannot save the settings: cannot create a "
                                          "temporary file beside "))
            << "logged with the system's error";
        ASSERT_TRUE(view) << view.error();
        // The answer already shows the new value, and the state below agrees with it, so the page
        // and the application do not drift apart after a failed save.
        EXPECT_EQ((*view)["close_to_tray"], false);
        EXPECT_FALSE(handle.state<settings::SettingsState>().snapshot().close_to_tray);
        // The file standing in the folder's place was not replaced by a folder to make the save
        // work.
        EXPECT_FALSE(std::filesystem::is_directory(app.settings_file().parent_path()));

        // start_at_login goes to the system's registration only, and reads it back.
        auto& autostart = backend.record()->autostart;
        // Switching off then succeeds without effect, so the answer below is true although false
        // was asked for: it reports what the system holds, not what was requested.
        autostart.stays_on = true;  // a registration this process cannot remove
        auto off = backend.call_from("main", "pindrel://localhost/index.html", "set_setting",
                                     {{"key", "start_at_login"}, {"value", false}});
        ASSERT_TRUE(off);
        EXPECT_EQ((*off)["start_at_login"], true);
        autostart.enable_error = platform::Error{"Access is denied."};
        // An error from the registration is passed on word for word as the command's error, unlike
        // the failed save above, which only reached the log.
        EXPECT_EQ(backend
                      .call_from("main", "pindrel://localhost/index.html", "set_setting",
                                 {{"key", "start_at_login"}, {"value", true}})
                      .error(),
                  "Access is denied.");
    });
}
