/*
 * Runs the notice-text functions over tables of input and exact expected bytes. plain_notice_text
 * has to drop controls, replace ill-formed UTF-8 and cut to a number of characters;
 * escape_notice_markup has to turn markup characters into entities. The checks are non-fatal, so
 * one bad row does not hide the rows after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/notice_text.hpp"

using pindrel::platform::escape_notice_markup;
using pindrel::platform::max_notice_body;
using pindrel::platform::max_notice_title;
using pindrel::platform::plain_notice_text;

namespace {

const std::string fffd = "\xef\xbf\xbd";

// The fill constructor of std::string repeats a single char only, so a character of several bytes
// is appended piece by piece.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

TEST(NoticeText, ControlsAreDroppedAndIllFormedBytesReplaced) {
    struct Case {
        std::string input;
        std::string plain;
    };
    // How many bytes one U+FFFD covers depends on the lead byte: \xe2\x82 could still begin a
    // character, so both bytes give one, but \x80 cannot follow \xe0, so \xe0\x80\xaf gives three.
    const Case cases[] = {
        {"a\tb\rc\nd\r\n", "abc\nd\n"},
        {std::string("a\0b", 3), "ab"},
        {"\x1b[31mred\x07\x7f", "[31mred"},
        {"\x01\x1f\x20", " "},
        // C1 controls are dropped; U+00A0 just after them is not a control.
        {"\xc2\x80x\xc2\x9fy\xc2\xa0z", "xy\xc2\xa0z"},
        {"é ü 中文 😀 \xef\xbf\xbd", "é ü 中文 😀 \xef\xbf\xbd"},
        // One U+FFFD per maximal subpart.
        {"a\x80"
         "b",
         "a" + fffd + "b"},
        {"\xbf\xbf", fffd + fffd},
        {"\xe2\x82", fffd},
        {"\xe2\x82z", fffd + "z"},
        {"\xf0\x9f\x98", fffd},
        {"\xf0\x9f\x98\n", fffd + "\n"},
        {"\xc3", fffd},
        {"\xc0\xaf", fffd + fffd},                 // overlong '/'
        {"\xe0\x80\xaf", fffd + fffd + fffd},      // overlong '/'
        {"\xf0\x8f\xbf\xbf", repeat(fffd, 4)},     // overlong U+FFFF
        {"\xed\xa0\x80", repeat(fffd, 3)},         // the surrogate U+D800
        {"\xed\x9f\xbf", "\xed\x9f\xbf"},          // U+D7FF, just below
        {"\xf4\x90\x80\x80", repeat(fffd, 4)},     // U+110000
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF, the last
        {"\xf5\x80\x80\x80", repeat(fffd, 4)},
        {"\xff\xfe", fffd + fffd},
        // A C1 control written as an overlong form is ill-formed, not a control.
        {"\xe0\x82\x80", repeat(fffd, 3)},
    };
    // These inputs are far shorter than a title may be, so a difference comes from dropping or
    // replacing, not from the cut.
    for (const auto& c : cases) {
        EXPECT_EQ(plain_notice_text(c.input, max_notice_title), c.plain)
            << testing::PrintToString(c.input);
    }
}

TEST(NoticeText, CutsAtWholeCharacters) {
    struct Case {
        std::string input;
        std::size_t max;
        std::string plain;
    };
    // One short of each limit, 256 and 2048 characters, so the next character is the last that
    // fits, however many bytes it takes.
    const std::string a255 = std::string(255, 'a');
    const std::string a2047 = std::string(2047, 'a');
    // In the \xe2\x82\xff row the first two bytes become the 256th character, and the replacement
    // for \xff no longer fits.
    const Case cases[] = {
        {a255 + "é", max_notice_title, a255 + "é"},
        {a255 + "éb", max_notice_title, a255 + "é"},
        {a255 + "a" + "é", max_notice_title, a255 + "a"},
        {a255 + "😀", max_notice_title, a255 + "😀"},
        {a255 + "😀😀", max_notice_title, a255 + "😀"},
        {repeat("中", 257), max_notice_title, repeat("中", 256)},
        // Dropped controls do not count; a replacement character counts as one.
        {repeat("\t", 10) + a255 + "\r\nx", max_notice_title, a255 + "\n"},
        {a255 + "\xe2\x82\xff", max_notice_title, a255 + fffd},
        {a2047 + "😀😀", max_notice_body, a2047 + "😀"},
        {a2047 + "é", max_notice_body, a2047 + "é"},
        {repeat("😀", 2049), max_notice_body, repeat("😀", 2048)},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain_notice_text(c.input, c.max), c.plain)
            << c.input.size() << " bytes, max " << c.max;
    }
}

// Entities already in the text get no special treatment: the & of &amp; is escaped again.
TEST(NoticeText, MarkupIsEscaped) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {R"(<a href="https://x">link</a> & <b>)",
         "&lt;a href=&quot;https://x&quot;&gt;link&lt;/a&gt; &amp; &lt;b&gt;"},
        {"it's", "it&#39;s"},
        {"&amp;", "&amp;amp;"},
        {"é 中文 😀\n", "é 中文 😀\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_notice_markup(c.text), c.escaped) << c.text;
}
