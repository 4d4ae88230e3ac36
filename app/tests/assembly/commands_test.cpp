// The page commands in the assembled application: who may call what, argument errors, results.
#include <gtest/gtest.h>

#include "assembled_app.hpp"
#include "assembly/workspace.hpp"
#include "common/build_config.hpp"
#include "settings/settings_commands.hpp"
#include "settings/settings_state.hpp"

using namespace pindrel;
using nlohmann::ordered_json;
using platform::AppHandle;
using platform::CommandResult;
using platform::null::NullBackend;
using test_support::AssembledApp;

namespace {

const std::string domain = build_config::service_domain;
// Not reachable by itself: pages from here may call commands only after allow_workspace has been
// given this origin.
const std::string granted = "https://acme.example.com";

// One row of the permission matrix. The name also serves as the key into the map of allowed
// commands, so the two spellings must match.
struct Page {
    const char* name;
    const char* window;
    std::string url;
};

// Arguments every command accepts.
ordered_json valid_args(std::string_view command) {
    // Differs from `granted` and belongs to no page of the matrix, so a successful call does not
    // change what later pages may do.
    if (command == "allow_workspace") return {{"origin", "https://other.example.com"}};
    if (command == "desktop_notify") return {{"kind", "app"}, {"title", "t"}, {"body", "b"}};
    if (command == "set_setting") return {{"key", "notify_app"}, {"value", true}};
    // The other commands need no arguments, and unknown names get the same empty object.
    return ordered_json::object();
}

// The two lists are split by caller: these are for local pages in either window, the ones below
// for pages in the main window.
const std::vector<std::string> settings_commands = {"allow_workspace",   "change_workspace",
                                                    "check_for_updates", "close_settings",
                                                    "get_settings",      "set_setting"};
const std::vector<std::string> workspace_commands = {"desktop_notify", "install_update",
                                                     "pending_update_version"};

}  // namespace

TEST(Bridge, PermissionMatrix) {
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
             // Both permission sets cover a local page in the main window, so it gets the two
             // lists joined. The settings window is in the first set only.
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
    // Names that no page may call: wrong case, a near miss and an empty one. With them 12 commands
    // meet 12 pages, giving 144 calls, of which 24 are allowed.
    commands.insert(commands.end(), {"SET_SETTING", "get_setting", ""});

    AssembledApp app;
    app.run([&](const AppHandle& handle, NullBackend& backend) {
        // Has to be open before the loop, because some pages call from the settings window.
        settings::open_settings_window(handle);
        ASSERT_TRUE(allow_workspace(handle, granted));
        for (const auto& page : pages) {
            // A page without an entry may call nothing, so leaving a row out of the map means
            // refusal for every command.
            const auto it = allowed.find(page.name);
            for (const auto& command : commands) {
                SCOPED_TRACE(std::string(page.name) + " calls '" + command + "'");
                const bool may =
                    it != allowed.end() &&
                    std::find(it->second.begin(), it->second.end(), command) != it->second.end();
                CommandResult result =
                    backend.call_from(page.window, page.url, command, valid_args(command));
                if (may) {
                    EXPECT_TRUE(result.has_value()) << result.error();
                } else {
                    ASSERT_FALSE(result.has_value()) << result->dump();
                    // The exact text shows that the ACL refused the call and not the command
                    // itself. Unknown names get the same answer as forbidden ones, so a page
                    // cannot tell them apart.
                    EXPECT_EQ(result.error(), "Command " + command + " not allowed by ACL");
                }
                // The close_settings call above closes the window; bring it back.
                if (!handle.window("settings")) settings::open_settings_window(handle);
            }
            // Notifications belong to the main window only: the local page in settings has an
            // entry in the map and is still refused. The std::string makes this compare the text
            // and not two pointers.
            const bool notify = it != allowed.end() && std::string(page.window) == "main";
            EXPECT_EQ(backend.may_notify(page.window, page.url), notify) << page.name;
        }
    });
}

TEST(Bridge, ArgumentErrorsAndResults) {
    AssembledApp app;
    app.run([](const AppHandle& handle, NullBackend& backend) {
        const std::string local = "pindrel://localhost/settings.html";
        settings::open_settings_window(handle);
        const struct {
            const char* command;
            // A braced list of pairs that each start with a string becomes a JSON object, so
            // {{"key", "notify_app"}} is an object with one member.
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
            // Called from the local page in the main window, which may call all the commands in
            // the table, so the errors come from the arguments and not from the ACL.
            auto result =
                backend.call_from("main", "pindrel://localhost/index.html", c.command, c.args);
            ASSERT_FALSE(result.has_value()) << result->dump();
            EXPECT_EQ(result.error(), c.error);
        }
        // Compared with a default Settings, as this application started without a settings file.
        EXPECT_EQ(handle.state<settings::SettingsState>().snapshot(), settings::Settings{})
            << "no failed call changed anything";

        // Results are compact JSON; extra arguments are ignored.
        auto view = backend.call_from("settings", local, "get_settings", {{"x", 1}});
        ASSERT_TRUE(view);
        // Compared as text, so the order of the members counts too: a setting that is added,
        // renamed or moved has to be changed here as well.
        EXPECT_EQ(view->dump(),
                  R"({"start_minimized":true,"close_to_tray":true,"notifications":true,)"
                  R"("notify_messages":true,"notify_calls":true,"notify_app":true,)"
                  R"("notify_updates":true,"start_at_login":false,"version":")" +
                      std::string(build_config::version) + R"("})");
        auto none =
            backend.call_from("main", "pindrel://localhost/index.html", "pending_update_version");
        ASSERT_TRUE(none);
        // No pending update is a normal answer and gives null; install_update likewise answers
        // false instead of failing.
        EXPECT_TRUE(none->is_null());
        auto install =
            backend.call_from("main", "pindrel://localhost/index.html", "install_update");
        ASSERT_TRUE(install);
        EXPECT_EQ(*install, false);
        // The call closes the very window it came from and must still deliver its null result.
        auto closed = backend.call_from("settings", local, "close_settings");
        ASSERT_TRUE(closed);
        EXPECT_TRUE(closed->is_null());
        EXPECT_EQ(handle.window("settings"), nullptr);
        // Comes from the main window, since the settings window is gone by now.
        auto again = backend.call_from("main", "pindrel://localhost/index.html", "close_settings");
        ASSERT_TRUE(again) << "no settings window is no error";
    });
}
