/*
 * Converts between UTF-8 bytes and code points one character at a time, keeping no state between
 * calls. Ill-formed bytes decode to U+FFFD with a length of at least 1, so a caller that drops
 * that many bytes after each step reaches the end of its text.
 */
#include "platform/utf8.hpp"

#include <cstdint>

namespace pindrel::platform {

Utf8Step decode_utf8(std::string_view text) {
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
        return {replacement_character, 1};  // a continuation byte, C0, C1 or F5..FF
    }

    for (std::size_t i = 1; i < length; ++i) {
        // The text ends inside a sequence: E2 82 alone gives one U+FFFD of length 2.
        if (i >= text.size()) return {replacement_character, i};
        const std::uint8_t next = byte(i);
        // The byte that does not fit is left unconsumed, as it may start the next character: E2 41
        // gives length 1, and 41 is decoded next.
        if (next < low || next > high) return {replacement_character, i};
        value = (value << 6) | (next & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {value, length};
}

void append_utf8(std::string& out, char32_t c) {
    const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: the top bits are 3, the low six 0x29.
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

std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    // Also keeps text[bytes], the first byte cut off, in range below.
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

}  // namespace pindrel::platform
