#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "updater/semver.hpp"

namespace pindrel::updater {

// A feed body larger than this is no manifest of ours: refused unread.
inline constexpr std::size_t max_manifest_bytes = 1 << 20;

struct PlatformEntry {
    std::string url;
    std::string signature;  // Base64 of a minisign signature file
};

// A release manifest as the feed serves it.
struct Release {
    SemVer version;
    std::optional<std::string> notes, pub_date;
    // The top-level form serves every platform with one entry; the per-platform form names
    // them.
    std::optional<PlatformEntry> everywhere;
    std::map<std::string, PlatformEntry> platforms;
};

// What a check found: the update to download and install.
struct UpdateDescription {
    std::string version;          // canonical text, as shown to the user
    std::string current_version;  // the running one
    PlatformEntry entry;
    // The manifest's platform key of `entry`; for the top-level form, every key this
    // installation would have taken. A package signed for a target names one of these.
    std::vector<std::string> platform_keys;
    std::optional<std::string> notes, pub_date;
};

// The feed address with its variables filled in, braces written plainly or percent-encoded
// (as a parsed URL stores them): {{current_version}} (percent-encoded: controls, "+" and bytes
// outside ASCII as %XX), {{target}}, {{arch}}, {{bundle_type}}.
std::string feed_address(std::string_view configured, std::string_view current_version,
                         std::string_view target, std::string_view arch,
                         std::string_view installer_kind);

// Reads a manifest: "version" required (leading "v"s dropped, then SemVer); "platforms" (each
// entry with "url" and "signature"), or else "url" and "signature" at the top level; "notes"
// and "pub_date" are text when present. Other members are ignored.
platform::Result<Release> read_manifest(std::string_view body);

// Whether `release` is an update for `running`: only a strictly greater version is; then its
// entry for target-arch-kind (when the kind is known) or target-arch, or an error when there is
// none. Nothing when there is no update.
platform::Result<std::optional<UpdateDescription>> decide_update(const Release& release,
                                                                 const SemVer& running,
                                                                 std::string_view target,
                                                                 std::string_view arch,
                                                                 std::string_view installer_kind);

}  // namespace pindrel::updater
