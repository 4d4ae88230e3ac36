/*
 * Parses, prints and orders semantic versions. Numbers stay digit strings throughout, so a large
 * one cannot overflow. The comparison relies on what parse_semver lets through, above all on core
 * numbers without leading zeros, so a SemVer filled in by hand must keep the same rules.
 */
#include "updater/semver.hpp"

#include <algorithm>

namespace pindrel::updater {
namespace {

// Measured after the leading "v"s are dropped.
constexpr std::size_t max_version_text = 256;

bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// A number of the core or of a pre-release: digits without a leading zero.
bool is_number(std::string_view s) {
    // "0" passes, "01" does not.
    return is_digits(s) && (s.size() == 1 || s.front() != '0');
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        // At the last part `end` is npos, and substr limits the huge length to what is left. Empty
        // parts are kept: "1.2.3-" gives one empty identifier, which parse_semver then refuses.
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    // Without leading zeros the longer number is the greater: "10" beats "9", which a plain text
    // comparison would get the wrong way round.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_number = is_digits(a), b_number = is_digits(b);
    if (a_number && b_number) return compare_numbers(a, b);
    // A number ranks below a word, so 1.0.0-1 comes before 1.0.0-alpha.
    if (a_number != b_number)
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    // Compares by character code, so capitals come before small letters.
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (auto order = compare_identifiers(a[i], b[i]); order != 0) return order;
    // With an equal beginning the longer list is greater: "alpha" comes before "alpha.1".
    return a.size() <=> b.size();
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '.';
        out += part;
    }
    return out;
}

}  // namespace

std::string SemVer::text() const {
    std::string out = major + "." + minor + "." + patch;
    if (!prerelease.empty()) out += "-" + joined(prerelease);
    if (!build.empty()) out += "+" + joined(build);
    return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    if (text.empty() || text.size() > max_version_text) return std::nullopt;
    SemVer version;
    // The build is cut off first because it may contain dashes: "1.0.0+a-b" has no pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = split(text.substr(plus + 1), '.');
        if (!std::all_of(version.build.begin(), version.build.end(), is_identifier))
            return std::nullopt;
        text = text.substr(0, plus);
    }
    // Cut at the first dash, since identifiers may contain more: "1.0.0-x-y" has the pre-release
    // "x-y".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.prerelease = split(text.substr(dash + 1), '.');
        // "rc.01" is refused for its leading zero, while "0a" is no number and passes. Build
        // identifiers are not held to this.
        for (const auto& id : version.prerelease)
            if (!is_identifier(id) || (is_digits(id) && !is_number(id))) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3 ||
        !std::all_of(core.begin(), core.end(), [](const std::string& n) { return is_number(n); }))
        return std::nullopt;
    version.major = core[0];
    version.minor = core[1];
    version.patch = core[2];
    return version;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    // The first difference decides: 1.10.0 is above 1.9.5 whatever the patch.
    for (auto [x, y] : {std::pair{&a.major, &b.major}, std::pair{&a.minor, &b.minor},
                        std::pair{&a.patch, &b.patch}})
        if (auto order = compare_numbers(*x, *y); order != 0) return order;
    // A pre-release comes before its release.
    if (a.prerelease.empty() != b.prerelease.empty())
        return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto order = compare_lists(a.prerelease, b.prerelease); order != 0) return order;
    // Reached only when all else is equal. Builds are ordered too, so 1.2.3+2 counts as greater
    // than 1.2.3+1.
    return compare_lists(a.build, b.build);
}

}  // namespace pindrel::updater
