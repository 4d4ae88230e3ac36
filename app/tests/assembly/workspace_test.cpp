// The workspace grant: which origins are workspaces, and what a grant admits.
#include <gtest/gtest.h>

#include "assembled_app.hpp"
#include "assembly/workspace.hpp"
#include "settings/settings_commands.hpp"

using namespace pindrel;
using nlohmann::ordered_json;
using platform::AppHandle;
using platform::CommandResult;
using platform::null::NullBackend;
using test_support::AssembledApp;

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
        // A refused address gives an empty optional. Its presence is asserted first, so the
        // identifier is compared only for rows that name one.
        auto origin = workspace_origin(c.input);
        ASSERT_EQ(origin.has_value(), c.identifier != nullptr);
        if (origin) {
            EXPECT_EQ(workspace_grant_identifier(*origin), c.identifier);
        }
    }
    // Normalizing lowers the case of scheme and host and drops the default port: 443 goes with
    // https, while 3000 below is kept.
    EXPECT_EQ(workspace_origin("HTTPS://ACME.Example.COM:443"), "https://acme.example.com");
    EXPECT_EQ(workspace_origin("http://localhost:3000"), "http://localhost:3000");
}

TEST(WorkspaceGrant, GrantsTheOriginInTheMainWindowOnly) {
    AssembledApp app;
    app.run([](const AppHandle& handle, NullBackend& backend) {
        // Opened first so that the refusals for "settings" below come from a window that exists.
        settings::open_settings_window(handle);
        const std::string first = "http://localhost:3000/app?source=desktop";
        const std::string second = "https://team.example.net/app";
        // Makes the same notice call from a chosen window and address, so that only those two
        // decide whether it is admitted. The result converts to false when the call is refused.
        const auto notify = [&](const char* window, const std::string& url) {
            return backend.call_from(window, url, "desktop_notify",
                                     {{"kind", "messages"}, {"title", "t"}, {"body", "b"}});
        };
        EXPECT_FALSE(notify("main", first)) << "not granted yet";
        // Granting the same origin again is no error and answers null both times.
        for (int twice = 0; twice < 2; ++twice) {
            auto granted_result =
                backend.call_from("main", "pindrel://localhost/index.html", "allow_workspace",
                                  {{"origin", "http://localhost:3000"}});
            ASSERT_TRUE(granted_result) << granted_result.error();
            EXPECT_TRUE(granted_result->is_null());
        }
        // The grant can also be made directly, without a page. It adds to the earlier one: both
        // origins are admitted below.
        ASSERT_TRUE(allow_workspace(handle, "https://team.example.net"));
        EXPECT_TRUE(notify("main", first));
        EXPECT_TRUE(notify("main", second));
        EXPECT_FALSE(notify("settings", first));
        EXPECT_FALSE(notify("settings", second));
        EXPECT_FALSE(notify("main", "http://localhost:3001/")) << "another port";
        EXPECT_FALSE(notify("main", "https://localhost:3000/")) << "another scheme";
        // A granted workspace gains the workspace commands only. It can neither grant a further
        // origin nor read the settings, though it is shown in the main window.
        EXPECT_EQ(backend.call_from("main", first, "allow_workspace", {{"origin", second}}).error(),
                  "Command allow_workspace not allowed by ACL");
        EXPECT_EQ(backend.call_from("main", first, "get_settings").error(),
                  "Command get_settings not allowed by ACL");
        // Two calls were admitted above, one for each origin, and the refused ones raised nothing.
        EXPECT_EQ(backend.record()->notifier.notices().size(), 2u);
    });
}

// "a-b.localhost" and "a.b.localhost" share an identifier; a grant of either must not undo or
// block the other.
TEST(WorkspaceGrant, OriginsWhoseIdentifiersCoincideAreBothAdmitted) {
    // The dot and the hyphen both end up as a hyphen, so either origin gives
    // "workspace-http---a-b-localhost-3000".
    const std::string first = "http://a-b.localhost:3000", second = "http://a.b.localhost:3000";
    ASSERT_EQ(workspace_grant_identifier(first), workspace_grant_identifier(second));
    AssembledApp app;
    app.run([&](const AppHandle&, NullBackend& backend) {
        const std::string chooser = "pindrel://localhost/index.html";
        // The first origin is granted again after the second, so a grant that meets an existing
        // identifier is tried in both directions.
        for (const auto& origin : {first, second, first}) {
            auto granted_result =
                backend.call_from("main", chooser, "allow_workspace", {{"origin", origin}});
            ASSERT_TRUE(granted_result) << granted_result.error();
        }
        for (const auto& origin : {first, second}) {
            // The command and the notification permission are both checked, since a page needs
            // each of them for itself.
            EXPECT_TRUE(backend.call_from("main", origin + "/app", "pending_update_version"))
                << origin;
            EXPECT_TRUE(backend.may_notify("main", origin + "/app")) << origin;
        }
        // Admission goes by the exact origin: a host granted at port 3000 is still refused at
        // 3001.
        EXPECT_FALSE(
            backend.call_from("main", "http://a.b.localhost:3001/", "pending_update_version"));
    });
}
