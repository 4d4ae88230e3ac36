/*
 * Packs a start's folder and arguments into one string, reads it back, and then reads hand-written
 * payloads. The number given to `read_second_start` selects the format.
 */
#include <gtest/gtest.h>

#include "platform/second_start.hpp"

using pindrel::platform::read_second_start;
using pindrel::platform::second_start_payload;
using pindrel::platform::SecondStart;
using namespace std::string_literals;

TEST(SecondStart, WrittenAndReadBothWays) {
    using Args = std::vector<std::string>;
    const SecondStart sent{
        {"C:\\Program Files\\Pindrel\\Pindrel.exe", "--minimized", "", "a|b", "é 中文"},
        "C:\\Users\\Ada Lovelace"};
    const std::string payload = second_start_payload(sent);
    // The s suffix keeps the NULs; a plain literal would end at the first. Two NULs in a row are
    // the empty argument.
    EXPECT_EQ(payload,
              "C:\\Users\\Ada Lovelace\0C:\\Program Files\\Pindrel\\Pindrel.exe\0"
              "--minimized\0\0a|b\0é 中文"s);
    const auto read = read_second_start(1543, payload);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->arguments, sent.arguments);
    EXPECT_EQ(read->directory, sent.directory);

    struct Case {
        unsigned long kind;
        std::string payload;
        std::optional<std::pair<std::string, Args>> expected;
    };
    // 1543 splits at NULs; 1542 splits at bars and stops at the first NUL. Other numbers give
    // nothing, while an empty payload is still a valid, empty start.
    const Case cases[] = {
        {1543, "", std::pair{""s, Args{}}},
        {1543, "C:\\dir", std::pair{"C:\\dir"s, Args{}}},
        {1543, "\0a.exe"s, std::pair{""s, Args{"a.exe"}}},
        {1542, "C:\\dir|a.exe|--minimized", std::pair{"C:\\dir"s, Args{"a.exe", "--minimized"}}},
        {1542, "C:\\dir|a.exe\0|ignored"s, std::pair{"C:\\dir"s, Args{"a.exe"}}},
        {1542, "", std::pair{""s, Args{}}},
        {1544, "C:\\dir\0a.exe"s, std::nullopt},
        {0, "C:\\dir", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = read_second_start(c.kind, c.payload);
        // Stops unless both sides agree, so past the skip below both hold a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.kind << " " << c.payload;
        if (!got) continue;
        EXPECT_EQ(got->directory, c.expected->first) << c.payload;
        EXPECT_EQ(got->arguments, c.expected->second) << c.payload;
    }
}
