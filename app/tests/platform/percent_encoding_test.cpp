#include <gtest/gtest.h>

#include "platform/percent_encoding.hpp"

using pindrel::platform::percent_decode;
using pindrel::platform::percent_encode;

TEST(PercentEncoding, EveryByteButTheUnreservedIsEscaped) {
    struct Case {
        std::string_view text;
        std::string_view encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b+c&d=e#f%g?h/i:j", "a%20b%2Bc%26d%3De%23f%25g%3Fh%2Fi%3Aj"},
        {"\xc3\xbc\xe2\x80\xa6", "%C3%BC%E2%80%A6"},  // ü…
        {std::string_view("\0\x7f\xff", 3), "%00%7F%FF"},
        {"%41", "%2541"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_encode(c.text), c.encoded);
        EXPECT_EQ(percent_decode(c.encoded), std::string(c.text)) << c.encoded;
    }
}

TEST(PercentEncoding, DecodesOnlyUnreservedCharactersAndWholeEscapes) {
    EXPECT_EQ(percent_decode("%41%6a%6A"), "Ajj");
    for (std::string_view bad : {"%", "a%", "a%4", "%zz", "%4g", "%%41", "a b", "a+b", "a&b", "a=b",
                                 "a#b", "a/b", "\xc3\xbc"})
        EXPECT_EQ(percent_decode(bad), std::nullopt) << bad;
}
