#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/bridge.hpp"
#include "platform/permissions/permission_set.hpp"
#include "platform/shell.hpp"

namespace pindrel {

// A public domain whose every name resolves to 127.0.0.1: workspaces under it, like localhost,
// are local development servers reached over plain HTTP. The chooser page reads the same value.
std::string_view loopback_test_domain();

// localhost, 127.0.0.1, the loopback test domain and names under it or under .localhost.
bool is_local_dev_host(std::string_view host);

// The origin text of a workspace address ("https://acme.example.com", port only when not the
// default), or nothing when `origin` is not one: an http(s) origin with a dotted host of letters,
// digits, "-" and ".", no path, query, fragment or user info; plain HTTP only for local
// development hosts.
std::optional<std::string> workspace_origin(std::string_view origin);

// "workspace-" and the origin with every character but ASCII letters and digits written "-".
std::string workspace_grant_identifier(std::string_view origin_text);

// The set that lets pages of the origin in the main window raise notices and install updates.
platform::PermissionSet workspace_grant(const std::string& origin_text);

// allow_workspace: null, or "not a workspace address".
platform::CommandResult allow_workspace(const platform::AppHandle& app, std::string_view origin);

// change_workspace: the main window goes back to the chooser and comes to the front.
void change_workspace(const platform::AppHandle& app);

}  // namespace pindrel
