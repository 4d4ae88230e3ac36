/*
 * Checks version parsing and ordering with two tables. One pairs an input with the text it must
 * come back as, or with a refusal; the other lists versions in rising order and compares
 * neighbours both ways.
 */
#include <gtest/gtest.h>

#include "updater/semver.hpp"

using pindrel::updater::compare;
using pindrel::updater::parse_semver;

TEST(SemVer, ReadsVersionsAndRefusesTheRest) {
    const struct {
        // A std::string, because the last row is built at run time from 10,000 digits.
        std::string text;
        const char* canonical;  // nullptr: refused
    } cases[] = {
        {"1.2.0", "1.2.0"},
        {"v1.2.0", "1.2.0"},
        {"vvv1.2.0", "1.2.0"},
        {"1.0.0-rc.1+build.5", "1.0.0-rc.1+build.5"},
        {"1.0.0-alpha-1.0", "1.0.0-alpha-1.0"},
        {"0.0.0", "0.0.0"},
        {"1.2", nullptr},
        {"1.2.3.4", nullptr},
        {"01.2.3", nullptr},
        {"1.2.3-01", nullptr},
        {"1.2.3-", nullptr},
        {"1.2.3-a..b", nullptr},
        {"1.2.3+", nullptr},
        {"1.2.3+a_b", nullptr},
        {"V1.2.3", nullptr},
        {" 1.2.3", nullptr},
        {"", nullptr},
        {"v", nullptr},
        {std::string(10000, '9') + ".0.0", nullptr},  // no release needs that
    };
    for (const auto& c : cases) {
        // Cut to 40 characters so that a failure in the 10,000-digit row stays readable.
        SCOPED_TRACE(c.text.substr(0, 40));
        auto version = parse_semver(c.text);
        ASSERT_EQ(version.has_value(), c.canonical != nullptr);
        if (version) {
            EXPECT_EQ(version->text(), c.canonical);
        }
    }
}

TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
    // Each strictly below the next.
    const char* ascending[] = {
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.0+build.1",
        "1.0.0+build.2",
        "1.0.1",
        "1.9.0",
        "1.10.0",
        "2.0.0",
        "99999999999999999999.0.0",
        "100000000000000000000.0.0",
    };
    // Sixteen entries give fifteen pairs. The last two majors do not fit in 64 bits, and as plain
    // text "100..." would sort before "999...", so neither a built-in integer nor a string
    // comparison passes.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        auto lower = parse_semver(ascending[i]);
        auto higher = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(lower && higher);
        EXPECT_TRUE(compare(*lower, *higher) < 0);
        EXPECT_TRUE(compare(*higher, *lower) > 0);
        EXPECT_TRUE(compare(*lower, *lower) == 0);
    }
}
