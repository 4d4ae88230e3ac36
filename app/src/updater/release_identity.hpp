#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "updater/semver.hpp"

namespace pindrel::updater {

// What a release's signature says it is. The release pipeline writes it into the minisign
// trusted comment, which the global signature covers, as "key:value" fields separated by spaces
// or tabs: "version:1.2.3 target:windows-x86_64-nsis". Other keys are ignored; "version" is
// required, "target" optional.
struct ReleaseIdentity {
    SemVer version;
    std::optional<std::string> target;  // a platform key of the manifest
};

// Reads a trusted comment. An error when it has no version, a version that is no semantic
// version, a key given twice, or a field without a ":".
platform::Result<ReleaseIdentity> read_release_identity(std::string_view trusted_comment);

// Whether a signature's trusted comment names this release: its version equal to `version` (by
// precedence, build metadata included) and, when it names a target, one of `platform_keys` (the
// manifest entry chosen for this installation). The manifest is not signed; only a package
// signed as this very release may be installed as it, so a feed cannot relabel an old release
// as a new one.
platform::Result<void> check_release_identity(std::string_view trusted_comment,
                                              std::string_view version,
                                              std::span<const std::string> platform_keys);

}  // namespace pindrel::updater
