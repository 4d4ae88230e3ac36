#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace pindrel::platform {

// A named grant: pages admitted in the listed windows may call what `permissions` allows.
// Pages are admitted when they are local (served on the local page origin) and `local` is set,
// or when their address matches one of the `remote` URL patterns.
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> windows;
    bool local = false;
    std::vector<std::string> remote;
    std::vector<std::string> permissions;
    friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

// Reads one packaged set from its JSON text. "{service_domain}" in a remote pattern stands for
// the service domain the build was configured with.
Result<PermissionSet> parse_permission_set(std::string_view json, std::string_view service_domain);

}  // namespace pindrel::platform
