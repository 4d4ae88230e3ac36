#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/permissions/permission_set.hpp"
#include "platform/permissions/url_pattern.hpp"
#include "platform/url/url.hpp"

namespace pindrel::platform {

// Who is calling: the window the call arrived in and the page that made it, as the web engine
// reports them. `local` is set for pages of the application's own local page origin.
struct Caller {
    std::string window;
    url::Url page;
    bool local = false;
};

// The permission sets in force: the packaged ones from start-up, and those added at run time.
// Any thread.
class PermissionRegistry {
  public:
    // A set whose identifier is already held is refused and the held one stays; a set with a
    // remote pattern that does not parse is refused whole.
    Result<void> add(const PermissionSet& set);

    // As add(); but when a set with the same identifier is held and grants the same windows,
    // local pages and permissions, that set takes `set`'s remote patterns as well. Two origins
    // whose identifiers coincide are thus both admitted.
    Result<void> add_or_extend(const PermissionSet& set);

    // Whether some set lists the caller's window and admits its page, whatever it allows.
    bool admits(const Caller& caller) const;

    // Whether some set lists the caller's window, admits its page and allows `permission`, and
    // no such set denies it. `permission` is an "allow-" name or a plug-in's "name:default".
    bool allows(const Caller& caller, std::string_view permission) const;

    // The pages of window `window` some set admits with `permission`, whether or not another
    // set denies it there: what allows() can say yes to, never less.
    struct Holders {
        bool local = false;
        std::vector<UrlPattern> remote;
    };
    Holders holders(std::string_view window, std::string_view permission) const;

    // The remote pages some set admits in window `window`, whatever it allows: the window's own
    // sites (the service's domains, the workspaces granted).
    std::vector<UrlPattern> remote_pages(std::string_view window) const;

    // The permission name of a page command: "allow-" and the name with "_" written as "-".
    static std::string allow_permission(std::string_view command);
    static std::string deny_permission(std::string_view command);

  private:
    static Result<std::vector<UrlPattern>> patterns_of(const PermissionSet& set);
    struct Entry {
        PermissionSet set;
        std::vector<UrlPattern> patterns;
        bool admits(const Caller& caller) const;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

}  // namespace pindrel::platform
