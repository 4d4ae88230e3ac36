/*
 * Parses origin patterns and checks what they accept and how they are written out again. Each
 * table row first goes through UrlPattern::parse; one test then matches the result against a URL
 * read by url::parse, the other compares match_pattern() with an expected string. Text that is no
 * valid pattern has to make parse fail.
 */
#include <gtest/gtest.h>

#include "platform/permissions/url_pattern.hpp"

using namespace pindrel;

// The wildcard stands for one or more whole labels, so a.b.pindrel.app matches while the bare
// pindrel.app and evilpindrel.app do not. A missing port means the scheme's default: with https,
// 443 matches and 444 does not.
TEST(UrlPattern, MatchesParsedOriginsNotText) {
    const struct {
        const char* pattern;
        const char* url;
        bool matches;
    } cases[] = {
        {"https://*.pindrel.app", "https://acme.pindrel.app/app?x#y", true},
        {"https://*.pindrel.app", "https://a.b.pindrel.app/", true},
        {"https://*.pindrel.app", "https://ACME.Pindrel.App./", false},  // trailing dot: other host
        {"https://*.pindrel.app", "https://pindrel.app/", false},
        {"https://*.pindrel.app", "https://pindrel.app.evil.com/", false},
        {"https://*.pindrel.app", "https://evilpindrel.app/", false},
        {"https://*.pindrel.app", "http://acme.pindrel.app/", false},
        {"https://*.pindrel.app", "https://acme.pindrel.app:444/", false},
        {"https://*.pindrel.app", "https://acme.pindrel.app:443/", true},
        {"https://*.pindrel.app", "https://acme.pindrel.app@evil.com/", false},
        // A backslash ends the host of a special URL, as in the engine: this is acme.pindrel.app.
        {"https://*.pindrel.app", "https://evil.com@acme.pindrel.app\\@evil.com/", true},
        {"https://pindrel.app", "https://PINDREL.app/", true},
        {"https://pindrel.app", "https://pindrel.app%2eevil.com/", false},
        {"http://localhost:3000", "http://localhost:3000/app", true},
        {"http://localhost:3000", "http://localhost/", false},
        {"http://127.0.0.1:8080", "http://0x7f.0.0.1:8080/", true},
        {"https://xn--bcher-kva.example",
         "https://b\xc3\xbc"
         "cher.example/",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
        auto pattern = platform::UrlPattern::parse(c.pattern);
        ASSERT_TRUE(pattern);
        auto url = url::parse(c.url);
        // A row expecting false is about a URL that parses and does not match; one that fails to
        // parse stops the test here, before the dereference.
        ASSERT_TRUE(url);
        EXPECT_EQ(pattern->matches(*url), c.matches);
    }
    // The star has to be the first label with a domain name after it; a path, user info or an IPv6
    // literal under a star is refused as well.
    for (const char* bad : {"https://*", "https://a.*.b", "https://x.com/path", "https://*.[::1]",
                            "https://u@x.com", "not a pattern"})
        EXPECT_FALSE(platform::UrlPattern::parse(bad)) << bad;
}

// Engines' allow lists have no port: the pattern keeps the scheme and the host as parsed.
TEST(UrlPattern, AsAMatchPattern) {
    const struct {
        const char* pattern;
        const char* match_pattern;
    } cases[] = {
        {"https://*.pindrel.app", "https://*.pindrel.app/*"},
        {"https://Pindrel.APP", "https://pindrel.app/*"},
        {"http://localhost:3000", "http://localhost/*"},
        {"http://0x7f.0.0.1:8080", "http://127.0.0.1/*"},
        {"http://[::1]:8080", "http://[::1]/*"},
        {"https://b\xc3\xbc"
         "cher.example",
         "https://xn--bcher-kva.example/*"},
    };
    for (const auto& c : cases) {
        auto pattern = platform::UrlPattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->match_pattern(), c.match_pattern);
    }
}
