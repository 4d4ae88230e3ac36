#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pindrel::updater {

// A semantic version (SemVer 2.0.0). Numbers are kept as their digits, so a version of any
// length compares without overflow.
struct SemVer {
    std::string major, minor, patch;
    std::vector<std::string> prerelease;  // dot-separated identifiers
    std::vector<std::string> build;       // build metadata identifiers

    // The canonical text: "1.2.3-rc.1+build.5".
    std::string text() const;
};

// Reads `text` after removing every leading "v". Nothing when it is no semantic version (or
// longer than 256 characters: no release needs more).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence as SemVer 2.0.0 orders it (a pre-release is lower than its release; identifiers
// compared numerically or in ASCII order, numbers below words); when that is equal, the build
// metadata as a last tie-break, compared the same way.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace pindrel::updater
