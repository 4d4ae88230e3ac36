#include "platform/permissions/permission_registry.hpp"

#include <algorithm>

namespace pindrel::platform {
namespace {

std::string permission_name(std::string_view prefix, std::string_view command) {
    std::string name(prefix);
    for (char c : command) name.push_back(c == '_' ? '-' : c);
    return name;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::string PermissionRegistry::allow_permission(std::string_view command) {
    return permission_name("allow-", command);
}

std::string PermissionRegistry::deny_permission(std::string_view command) {
    return permission_name("deny-", command);
}

bool PermissionRegistry::Entry::admits(const Caller& caller) const {
    if (!contains(set.windows, caller.window)) return false;
    if (caller.local) return set.local;
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const UrlPattern& p) { return p.matches(caller.page); });
}

Result<void> PermissionRegistry::add(const PermissionSet& set) {
    Entry entry{set, {}};
    for (const auto& text : set.remote) {
        auto pattern = UrlPattern::parse(text);
        if (!pattern) return fail("not a remote URL pattern: " + text);
        entry.patterns.push_back(std::move(*pattern));
    }
    std::lock_guard lock(m_mutex);
    for (const auto& held : m_entries)
        if (held.set.identifier == set.identifier)
            return fail("a permission set named " + set.identifier + " exists already");
    m_entries.push_back(std::move(entry));
    return {};
}

bool PermissionRegistry::allows(const Caller& caller, std::string_view permission) const {
    std::string denied;
    if (permission.starts_with("allow-")) {
        denied = "deny-";
        denied += permission.substr(6);
    }
    std::lock_guard lock(m_mutex);
    bool allowed = false;
    for (const auto& entry : m_entries) {
        if (!entry.admits(caller)) continue;
        if (!denied.empty() && contains(entry.set.permissions, denied)) return false;
        allowed = allowed || contains(entry.set.permissions, permission);
    }
    return allowed;
}

}  // namespace pindrel::platform
