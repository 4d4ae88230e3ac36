#include "platform/notice_text.hpp"

#include <algorithm>
#include <cstdint>

namespace pindrel::platform {
namespace {

constexpr char32_t replacement = U'\uFFFD';

// One decoded step: the code point (U+FFFD for ill-formed input) and the bytes it used.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes the character at the start of `text`. Ill-formed input yields one U+FFFD per maximal
// subpart: the longest prefix of a well-formed sequence, or a single byte that cannot start one.
Decoded decode(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1};

    std::size_t length = 0;
    char32_t value = 0;
    // The range of the second byte depends on the lead: it rules out overlong forms, surrogates
    // and values above U+10FFFF. Later bytes are always 80..BF.
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {replacement, 1};  // a continuation byte, C0, C1 or F5..FF
    }

    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) return {replacement, i};
        const std::uint8_t next = byte(i);
        if (next < low || next > high) return {replacement, i};
        value = (value << 6) | (next & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {value, length};
}

bool is_dropped_control(char32_t c) {
    return (c < 0x20 && c != U'\n') || (c >= 0x7F && c <= 0x9F);
}

void append_utf8(std::string& out, char32_t c) {
    const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string plain_notice_text(std::string_view text, std::size_t max_characters) {
    std::string out;
    out.reserve(std::min(text.size(), max_characters * 4));
    std::size_t characters = 0;
    while (!text.empty() && characters < max_characters) {
        const Decoded step = decode(text);
        text.remove_prefix(step.length);
        if (is_dropped_control(step.code_point)) continue;
        append_utf8(out, step.code_point);
        ++characters;
    }
    return out;
}

std::string escape_notice_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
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
