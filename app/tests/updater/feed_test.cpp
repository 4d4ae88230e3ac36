/*
 * Checks how an update feed becomes a decision: first the variables in the feed's address are
 * filled, then a manifest is read and weighed against the running version. Each manifest row
 * passes its text to read_manifest and, if that succeeds, hands the release to decide_update for
 * linux on x86_64. The rows share only the running version, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "updater/feed.hpp"

using namespace pindrel::updater;

TEST(Feed, AddressVariablesPlainOrPercentEncoded) {
    // The plus of the version becomes %2B, while dots, digits and the underscore of x86_64 go in
    // as they are.
    EXPECT_EQ(
        feed_address("https://up.example/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}",
                     "1.0.0+build.5", "linux", "x86_64", "unknown"),
        "https://up.example/linux/x86_64/1.0.0%2Bbuild.5?k=unknown");
    // %7B%7B and %7D%7D are {{ and }} already percent-encoded, and must be filled just like the
    // plain form.
    EXPECT_EQ(feed_address("https://up.example/%7B%7Bcurrent_version%7D%7D/%7B%7Btarget%7D%7D",
                           "0.1.9", "windows", "x86_64", "nsis"),
              "https://up.example/0.1.9/windows");
    EXPECT_EQ(feed_address("https://pindrel.app/downloads/latest.json", "0.1.9", "linux", "x86_64",
                           "unknown"),
              "https://pindrel.app/downloads/latest.json");
    // Encoding goes byte by byte: the UTF-8 bytes C3 A9 give %C3%A9, and the control byte 1 gives
    // %01 with its leading zero.
    EXPECT_EQ(feed_address("{{current_version}}", "1.0.0-\xc3\xa9\x01", "t", "a", "k"),
              "1.0.0-%C3%A9%01");
}

TEST(Feed, ManifestsAndDecisions) {
    const auto running = *parse_semver("0.1.9");
    // Has no braces of its own, so that a row can splice it in as the last members of its object.
    const std::string top = R"("url": "https://dl.example/p", "signature": "c2ln")";
    const struct {
        const char* why;
        std::string body;
        const char* installer_kind;
        const char* outcome;  // "error", "none", or the chosen url
        // Read only where a release is chosen, so a row that expects a url has to set it.
        const char* version = nullptr;
        // Left empty, the keys go unchecked. A top-level entry names no platform, so under msi it
        // gives both linux-x86_64-msi and linux-x86_64; an entry under "platforms" gives just the
        // key it was found by.
        const char* keys = "";  // the platform keys a signed target may name, space-separated
    } cases[] = {
        {"top-level form", R"({"version": "v1.2.0", )" + top + "}", "unknown",
         "https://dl.example/p", "1.2.0", "linux-x86_64"},
        {"top-level form, marked as packaged", R"({"version": "1.2.0", )" + top + "}", "msi",
         "https://dl.example/p", "1.2.0", "linux-x86_64-msi linux-x86_64"},
        {"leading v's", R"({"version": "vv1.2.0", )" + top + "}", "unknown", "https://dl.example/p",
         "1.2.0"},
        {"the same version, no entry needed", R"({"version": "0.1.9", "platforms": {}})", "unknown",
         "none"},
        {"a lower version: no downgrade", R"({"version": "0.1.8", )" + top + "}", "unknown",
         "none"},
        {"build metadata breaks the tie", R"({"version": "0.1.9+1", )" + top + "}", "unknown",
         "https://dl.example/p", "0.1.9+1"},
        {"a pre-release of the running version", R"({"version": "0.1.9-rc.1", )" + top + "}",
         "unknown", "none"},
        {"per platform, executable as built",
         R"({"version": "1.0.0", "platforms": {"linux-x86_64-nsis": {"url": "n", "signature": "s"},
             "linux-x86_64": {"url": "plain", "signature": "s"}}})",
         "unknown", "plain", "1.0.0", "linux-x86_64"},
        {"per platform, marked as packaged",
         R"({"version": "1.0.0", "platforms": {"linux-x86_64-nsis": {"url": "n", "signature": "s"},
             "linux-x86_64": {"url": "plain", "signature": "s"}}})",
         "nsis", "n", "1.0.0", "linux-x86_64-nsis"},
        {"per platform, marked, no entry of its kind",
         R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "plain", "signature": "s"}}})",
         "msi", "plain", "1.0.0", "linux-x86_64"},
        {"no entry for this platform",
         R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": "w", "signature": "s"}}})",
         "unknown", "error"},
        {"no signature", R"({"version": "1.0.0", "url": "u"})", "unknown", "error"},
        {"an entry without url",
         R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"signature": "s"}}})", "unknown",
         "error"},
        {"no version", "{" + top + "}", "unknown", "error"},
        {"not a version", R"({"version": "1.0", )" + top + "}", "unknown", "error"},
        {"notes not text", R"({"version": "1.0.0", "notes": 5, )" + top + "}", "unknown", "error"},
        {"not JSON", "<html>", "unknown", "error"},
        {"an array", "[]", "unknown", "error"},
        {"10 MB of notes",
         R"({"version": "1.0.0", "notes": ")" + std::string(10 << 20, 'x') + R"(", )" + top + "}",
         "unknown", "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto release = read_manifest(c.body);

        // An "error" row may fail here or in decide_update; the table does not say which.
        if (!release) {
            EXPECT_STREQ(c.outcome, "error") << release.error().message;
            continue;
        }
        auto decision = decide_update(*release, running, "linux", "x86_64", c.installer_kind);
        if (!decision) {
            EXPECT_STREQ(c.outcome, "error") << decision.error().message;
        } else if (!*decision) {
            // Success without a value means there is nothing to install, which is not an error.
            EXPECT_STREQ(c.outcome, "none");
        } else {
            EXPECT_EQ((*decision)->entry.url, c.outcome);
            EXPECT_EQ((*decision)->version, c.version);
            EXPECT_EQ((*decision)->current_version, "0.1.9");
            std::string keys;
            // Joined in the order given, so the comparison also holds the more specific key to the
            // front.
            for (const auto& key : (*decision)->platform_keys)
                keys += (keys.empty() ? "" : " ") + key;
            if (*c.keys) {
                EXPECT_EQ(keys, c.keys);
            }
        }
    }
}
