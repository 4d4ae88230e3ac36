/*
 * Checks the percent codec in both directions. The encoder works byte by byte and can be told to
 * leave extra characters plain; the strict decoder refuses whatever is not an unreserved character
 * or a whole escape, while the lenient one copies it through.
 */
#include <gtest/gtest.h>

#include "platform/percent_encoding.hpp"

using pindrel::platform::percent_decode;
using pindrel::platform::percent_encode;

TEST(PercentEncoding, EveryByteButTheUnreservedIsEscaped) {
    struct Case {
        std::string_view text;
        std::string_view encoded;
    };
    // The explicit length 3 keeps the leading NUL, which would otherwise end the text at once.
    // "%41" becomes "%2541", so one decoding gives back "%41" and not "A".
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
    // "+" is refused, not read as a space, and "%%41" fails at its first "%", which no two hex
    // digits follow.
    for (std::string_view bad : {"%", "a%", "a%4", "%zz", "%4g", "%%41", "a b", "a+b", "a&b", "a=b",
                                 "a#b", "a/b", "\xc3\xbc"})
        EXPECT_EQ(percent_decode(bad), std::nullopt) << bad;
}

// A lenient reader takes every whole escape and leaves everything else as it stands; what it
// reads encodes back to the same bytes, with the extra plain characters kept.
TEST(PercentEncoding, LenientDecodingAndExtraPlainCharacters) {
    using pindrel::platform::percent_decode_leniently;
    const struct {
        const char* encoded;
        std::string decoded;
    } cases[] = {
        {"a%20b", "a b"},
        {"%2b%2B", "++"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%41", "%zzA"},
        {"a b&c=d", "a b&c=d"},
        {"%00x", std::string("\0x", 2)},
        {"%C3%A9", "\xc3\xa9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(percent_decode_leniently(c.encoded), c.decoded);
    }
    // "+" stays plain only because it is listed; the unlisted space is still escaped.
    EXPECT_EQ(percent_encode("a@b,c+d e", "@,+"), "a@b,c+d%20e");
    EXPECT_EQ(percent_encode("a@b,c+d e", ""), "a%40b%2Cc%2Bd%20e");
}
