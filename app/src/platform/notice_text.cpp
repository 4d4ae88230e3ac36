/*
 * Two separate passes over text: one filters and counts code points, the other escapes bytes and
 * lengthens the text, so cutting after it could split an entity.
 */
#include "platform/notice_text.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/utf8.hpp"

namespace pindrel::platform {
namespace {

// Tab and carriage return go too: "a\r\nb" becomes "a\nb".
bool is_dropped_control(char32_t c) {
    return (c < 0x20 && c != U'\n') || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string plain_notice_text(std::string_view text, std::size_t max_characters) {
    std::string out;
    // Only a starting size: one bad byte can grow into U+FFFD's three.
    out.reserve(std::min(text.size(), max_characters * 4));
    std::size_t characters = 0;
    while (!text.empty() && characters < max_characters) {
        const Utf8Step step = decode_utf8(text);
        text.remove_prefix(step.length);
        // Skipped before the count, so dropped controls use none of the limit.
        if (is_dropped_control(step.code_point)) continue;
        append_utf8(out, step.code_point);
        ++characters;
    }
    return out;
}

std::string escape_notice_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Bytewise is enough: UTF-8 multi-byte sequences contain no ASCII bytes.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace pindrel::platform
