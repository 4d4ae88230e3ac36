/*
 * Turns bytes into percent-encoded text and back, one byte at a time and without state. The
 * encoder and the strict decoder share unreserved(), so percent_decode() gives back whatever the
 * one-argument percent_encode() wrote. The lenient decoder uses only hex_value() and cannot refuse
 * its input.
 */
#include "platform/percent_encoding.hpp"

namespace pindrel::platform {
namespace {

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_encode(std::string_view text) {
    return percent_encode(text, {});
}

std::string percent_encode(std::string_view text, std::string_view also_plain) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (unsigned char c : text) {
        // A reserved character let through by `also_plain` makes percent_decode() refuse the
        // result, and a "%" let through can no longer be told from an escape.
        if (unreserved(c) || also_plain.find(static_cast<char>(c)) != std::string_view::npos) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // For ":" (0x3A) the two halves are 3 and 10, giving "%3A".
            encoded += digits[c >> 4];
            encoded += digits[c & 15];
        }
    }
    return encoded;
}

std::optional<std::string> percent_decode(std::string_view encoded) {
    std::string text;
    text.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            if (!unreserved(static_cast<unsigned char>(encoded[i]))) return std::nullopt;
            text += encoded[i];
            continue;
        }
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int high = hex_value(encoded[i + 1]);
        const int low = hex_value(encoded[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return text;
}

std::string percent_decode_leniently(std::string_view encoded) {
    std::string text;
    text.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // Worked out before the "%" is looked for, so the bound is checked at every character; -1
        // covers a missing digit as well as a bad one.
        const int high = i + 2 < encoded.size() ? hex_value(encoded[i + 1]) : -1;
        const int low = i + 2 < encoded.size() ? hex_value(encoded[i + 2]) : -1;
        if (encoded[i] == '%' && high >= 0 && low >= 0) {
            text += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            // Copies this one character only: in "%%41" the first "%" stays and the next round
            // reads "%41", giving "%A".
            text += encoded[i];
        }
    }
    return text;
}

}  // namespace pindrel::platform
