/*
 * Decides whether a page in a window may use a permission, from a list of permission sets guarded
 * by one mutex. Adding a set parses its remote patterns first and stores set and patterns as one
 * entry; the queries then walk the entries under the lock, comparing window names exactly and page
 * URLs through the parsed patterns. In allows(), a denial in an admitting set outweighs a grant in
 * another, while holders() leaves denials out.
 */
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
    // A local caller is decided by the set's flag alone: its page is not tried against the remote
    // patterns.
    if (caller.local) return set.local;
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const UrlPattern& p) { return p.matches(caller.page); });
}

// Gives one pattern per remote string, in the same order; add_or_extend() relies on this when it
// takes both by the same index.
Result<std::vector<UrlPattern>> PermissionRegistry::patterns_of(const PermissionSet& set) {
    std::vector<UrlPattern> patterns;
    for (const auto& text : set.remote) {
        auto pattern = UrlPattern::parse(text);
        if (!pattern) return fail("not a remote URL pattern: " + text);
        patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

Result<void> PermissionRegistry::add(const PermissionSet& set) {
    auto patterns = patterns_of(set);
    if (!patterns) return std::unexpected(patterns.error());
    // Parsing is done by now, so a bad pattern has left the entries untouched and the lock covers
    // only the search and the insertion.
    std::lock_guard lock(m_mutex);
    for (const auto& held : m_entries)
        if (held.set.identifier == set.identifier)
            return fail("a permission set named " + set.identifier + " exists already");
    m_entries.push_back({set, std::move(*patterns)});
    return {};
}

Result<void> PermissionRegistry::add_or_extend(const PermissionSet& set) {
    auto patterns = patterns_of(set);
    if (!patterns) return std::unexpected(patterns.error());
    std::lock_guard lock(m_mutex);
    for (auto& held : m_entries) {
        if (held.set.identifier != set.identifier) continue;
        // The lists compare in order, so the same permissions in another order are refused. The
        // description is not compared, and the held one stays.
        if (held.set.windows != set.windows || held.set.local != set.local ||
            held.set.permissions != set.permissions)
            return fail("a permission set named " + set.identifier + " exists already");
        // With A and B held and B and C coming in, B is skipped and C goes to the end of both
        // lists, which keeps text and pattern at the same index.
        for (std::size_t i = 0; i < set.remote.size(); ++i) {
            if (contains(held.set.remote, set.remote[i])) continue;
            held.set.remote.push_back(set.remote[i]);
            held.patterns.push_back((*patterns)[i]);
        }
        return {};
    }
    m_entries.push_back({set, std::move(*patterns)});
    return {};
}

bool PermissionRegistry::admits(const Caller& caller) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry& entry) { return entry.admits(caller); });
}

bool PermissionRegistry::allows(const Caller& caller, std::string_view permission) const {
    // "allow-open-file" gives "deny-open-file"; a name without the "allow-" prefix leaves this
    // empty, so no denial is looked up for it.
    std::string denied;
    if (permission.starts_with("allow-")) {
        denied = "deny-";
        denied += permission.substr(6);
    }
    std::lock_guard lock(m_mutex);
    bool allowed = false;
    for (const auto& entry : m_entries) {
        if (!entry.admits(caller)) continue;
        // A denial ends the search whatever was found before; a grant must not end it, since a
        // later set may still deny.
        if (!denied.empty() && contains(entry.set.permissions, denied)) return false;
        allowed = allowed || contains(entry.set.permissions, permission);
    }
    return allowed;
}

PermissionRegistry::Holders PermissionRegistry::holders(std::string_view window,
                                                        std::string_view permission) const {
    Holders holders;
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_entries) {
        if (!contains(entry.set.windows, window) || !contains(entry.set.permissions, permission))
            continue;
        holders.local = holders.local || entry.set.local;
        // Sets that share a pattern each add it, so the list may hold duplicates.
        holders.remote.insert(holders.remote.end(), entry.patterns.begin(), entry.patterns.end());
    }
    return holders;
}

std::vector<UrlPattern> PermissionRegistry::remote_pages(std::string_view window) const {
    std::vector<UrlPattern> pages;
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_entries)
        if (contains(entry.set.windows, window))
            pages.insert(pages.end(), entry.patterns.begin(), entry.patterns.end());
    return pages;
}

}  // namespace pindrel::platform
