/*
 * Reads which release and platform a trusted comment names and holds them against the update on
 * offer. read_release_identity splits the comment into fields, and check_release_identity compares
 * the result. Neither looks at a signature, so the comment must come from one that has already
 * been verified, as prepare_install does.
 */
#include "updater/release_identity.hpp"

#include <algorithm>

namespace pindrel::updater {

platform::Result<ReleaseIdentity> read_release_identity(std::string_view comment) {
    std::optional<std::string> version_text, target;
    while (!comment.empty()) {
        const auto start = comment.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        comment.remove_prefix(start);
        // For the last field nothing is found, and substr takes the rest.
        const std::string_view field = comment.substr(0, comment.find_first_of(" \t"));
        comment.remove_prefix(field.size());
        const auto colon = field.find(':');
        if (colon == std::string_view::npos)
            return platform::fail("the signature's trusted comment has a field without a key");
        const std::string_view key = field.substr(0, colon);
        // Split at the first colon, so a value may contain more of them.
        const std::string_view value = field.substr(colon + 1);
        std::optional<std::string>* slot = key == "version" ? &version_text
                                           : key == "target" ? &target
                                                             : nullptr;
        // Unknown keys are skipped before the duplicate test, so they may repeat.
        if (!slot) continue;
        if (*slot)
            return platform::fail("the signature's trusted comment names its " +
                                  std::string(key) + " twice");
        *slot = std::string(value);
    }
    if (!version_text) return platform::fail("the signature names no release version");
    auto version = parse_semver(*version_text);
    if (!version) return platform::fail("the signature's release version is no semantic version");
    return ReleaseIdentity{std::move(*version), std::move(target)};
}

platform::Result<void> check_release_identity(std::string_view trusted_comment,
                                              std::string_view version,
                                              std::span<const std::string> platform_keys) {
    auto identity = read_release_identity(trusted_comment);
    if (!identity) return std::unexpected(identity.error());
    auto offered = parse_semver(version);
    // Build metadata counts: "1.2.3+a" does not pass for "1.2.3+b".
    if (!offered || compare(identity->version, *offered) != 0)
        return platform::fail("the package is signed as another release");
    // Without a target the package fits any platform; an empty "target:" is still a target and
    // must match.
    if (identity->target &&
        std::find(platform_keys.begin(), platform_keys.end(), *identity->target) ==
            platform_keys.end())
        return platform::fail("the package is signed for another platform");
    return {};
}

}  // namespace pindrel::updater
