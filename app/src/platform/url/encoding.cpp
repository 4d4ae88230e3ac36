/*
 * Decodes percent-escapes and checks or repairs UTF-8 in a single pass over the bytes. Both UTF-8
 * functions step through the input by the lengths that sequence_length reports, one to reject the
 * first ill-formed part and the other to replace each such part.
 */
#include "platform/url/encoding.hpp"

namespace pindrel::url::detail {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 with `consumed` set to the
// maximal subpart to replace.
std::size_t sequence_length(std::string_view s, std::size_t& consumed) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // The caller must pass at least one byte.
    const unsigned char lead = byte(0);
    std::size_t needed = 0;
    // Bounds for the next continuation byte. Some lead bytes narrow them for the second byte,
    // which shuts out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        consumed = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= needed; ++i) {
        if (i >= s.size() || byte(i) < low || byte(i) > high) {
            // The byte that failed is not consumed. For E2 82 41 this gives 2, so one replacement
            // covers E2 82 and the 41 is read afresh as "A".
            consumed = i;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return needed + 1;
}

}  // namespace

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
            hex_value(input[i + 2]) >= 0) {
            out.push_back(
                static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            // The loop's own step passes the third byte. Decoded output is not read again, so
            // "%2541" becomes "%41" and not "A".
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view input) {
    for (std::size_t i = 0; i < input.size();) {
        if (static_cast<unsigned char>(input[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t consumed = 0;
        std::size_t n = sequence_length(input.substr(i), consumed);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view input) {
    std::string out;
    // A replacement takes three bytes and may stand for one, so the result can outgrow the input;
    // the extra 8 spares a few such cases a reallocation.
    out.reserve(input.size() + 8);
    for (std::size_t i = 0; i < input.size();) {
        std::size_t consumed = 0;
        std::size_t n = sequence_length(input.substr(i), consumed);
        if (n > 0) {
            out.append(input.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += consumed;
        }
    }
    return out;
}

}  // namespace pindrel::url::detail
