// What the conformance data does not cover: raw bytes that are not UTF-8, and very long input.
#include <gtest/gtest.h>

#include <string>

#include "platform/url/url.hpp"

using pindrel::url::parse;

TEST(Url, IllFormedUtf8IsReadAsReplacementCharacters) {
    struct Case {
        std::string input;
        std::optional<std::string> href;
    };
    const Case cases[] = {
        // One U+FFFD per maximal ill-formed subpart, then percent-encoded like any code point.
        {"https://h/\xff", "https://h/%EF%BF%BD"},
        {"https://h/?\xe2\x82", "https://h/?%EF%BF%BD"},
        {"https://h/#\xc3\x28", "https://h/#%EF%BF%BD("},
        {"https://h/\xed\xa0\x80", "https://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // a surrogate
        {"nonspecial:\xf8", "nonspecial:%EF%BF%BD"},
        // U+FFFD is not allowed in a domain.
        {"https://ex\xffmple.com/", std::nullopt},
        {"https://ex%ffmple.com/", std::nullopt},
        // Well-formed UTF-8 stays as it is.
        {"https://h/\xc3\xa9", "https://h/%C3%A9"},
        {"https://\xc3\xa9xample.com/", "https://xn--xample-9ua.com/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse(c.input);
        ASSERT_EQ(url.has_value(), c.href.has_value());
        if (url) {
            EXPECT_EQ(url->href(), *c.href);
        }
    }
}

TEST(Url, LongInputsParse) {
    // Megabytes of dots, slashes and at-signs: answered, whatever the answer.
    const std::size_t n = 1 << 20;
    std::string dots = "https://h/";
    for (std::size_t i = 0; i < n / 3; ++i) dots += "../";
    auto up = parse(dots + "x");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->pathname(), "/x");

    auto at_signs = parse("https://" + std::string(n, '@') + "h/");
    ASSERT_TRUE(at_signs);
    EXPECT_EQ(at_signs->host_text(), "h");

    auto labels = parse("https://" + std::string(n, '.') + "a/");
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->hostname().size(), n + 1);

    EXPECT_FALSE(parse("https://[" + std::string(n, ':') + "]/"));
    auto query = parse("https://h/?" + std::string(n, '\x7f'));
    ASSERT_TRUE(query);
    EXPECT_EQ(query->search().size(), 1 + 3 * n);
}
