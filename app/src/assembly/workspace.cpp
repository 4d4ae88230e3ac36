/*
 * Checks workspace addresses, grants their pages rights in the main window, and leads that window
 * back to the chooser. An address sent by a page is first reduced to a plain origin text; only
 * that text goes into the permission set, which is then added to the application's permissions. An
 * address that fails the check leaves the permissions as they were.
 */
#include "assembly/workspace.hpp"

#include <algorithm>

#include "assembly/main_window.hpp"
#include "common/build_config.hpp"
#include "platform/page/navigation.hpp"
#include "platform/url/url.hpp"

namespace pindrel {

std::string_view loopback_test_domain() {
    return build_config::loopback_test_domain;
}

bool is_local_dev_host(std::string_view host) {
    return platform::is_local_dev_host(host, loopback_test_domain());
}

std::optional<std::string> workspace_origin(std::string_view origin) {
    auto url = url::parse(origin);
    if (!url || !url->host) return std::nullopt;
    std::string host = url->host->text;
    // Lowers ASCII letters only, whatever the locale; the checks below and the grant rely on the
    // lowered form.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; });
    // "localhost" is the one host accepted without a dot. An IPv6 address fails the next check
    // because of its colons.
    const bool dotted = host.find('.') != std::string::npos || host == "localhost";
    const bool plain = std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
    if (!plain || !dotted) return std::nullopt;
    if (url->scheme == "http") {
        if (!is_local_dev_host(host)) return std::nullopt;
    } else if (url->scheme != "https") {
        return std::nullopt;
    }
    if (url->has_opaque_path() || url->pathname() != "/" || url->query || url->fragment ||
        !url->username.empty() || !url->password.empty())
        return std::nullopt;
    std::string text = url->scheme + "://" + host;
    if (url->port) text += ":" + std::to_string(*url->port);
    return text;
}

std::string workspace_grant_identifier(std::string_view origin_text) {
    std::string id = "workspace-";
    for (char c : origin_text) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        id.push_back(keep ? c : '-');
    }
    return id;
}

// Names the main window alone, so this set gives nothing to the same origin opened in another
// window.
platform::PermissionSet workspace_grant(const std::string& origin_text) {
    return {
        .identifier = workspace_grant_identifier(origin_text),
        .description = "",
        .windows = {std::string(main_window_label)},
        .local = true,
        .remote = {origin_text},
        .permissions = {"notification:default", "allow-pending-update-version",
                        "allow-install-update", "allow-desktop-notify"},
    };
}

platform::CommandResult allow_workspace(const platform::AppHandle& app, std::string_view origin) {
    auto text = workspace_origin(origin);
    if (!text) return std::unexpected(std::string("not a workspace address"));
    // Two origins can share an identifier ("a-b.localhost" and "a.b.localhost"): the set held
    // under it then admits both. A second grant of the same origin changes nothing.
    (void)app.permissions().add_or_extend(workspace_grant(*text));
    return nullptr;
}

void change_workspace(const platform::AppHandle& app) {
    auto window = app.window(main_window_label);
    if (!window) return;
    (void)window->navigate("index.html?reset=1");
    // Runs even when the navigation failed, as its result is dropped.
    show_main_window(app);
}

}  // namespace pindrel
