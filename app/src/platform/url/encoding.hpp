#pragma once

// Percent-encoding and UTF-8 helpers shared by the URL and host parsers.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pindrel::url::detail {

// A percent-encode set as a table over bytes. Every byte of a non-ASCII code point's UTF-8 form
// is in every set, so encoding byte by byte equals encoding code point by code point.
struct EncodeSet {
    std::array<bool, 256> member{};
    constexpr bool contains(unsigned char byte) const { return member[byte]; }
};

constexpr EncodeSet make_set(const EncodeSet& base, std::string_view extra) {
    EncodeSet set = base;
    for (char c : extra) set.member[static_cast<unsigned char>(c)] = true;
    return set;
}

constexpr EncodeSet c0_control_set() {
    EncodeSet set;
    for (int b = 0; b < 256; ++b) set.member[static_cast<std::size_t>(b)] = b < 0x20 || b > 0x7E;
    return set;
}

inline constexpr EncodeSet c0_control = c0_control_set();
inline constexpr EncodeSet fragment_set = make_set(c0_control, " \"<>`");
inline constexpr EncodeSet query_set = make_set(c0_control, " \"#<>");
inline constexpr EncodeSet special_query_set = make_set(query_set, "'");
inline constexpr EncodeSet path_set = make_set(query_set, "?^`{}");
inline constexpr EncodeSet userinfo_set = make_set(path_set, "/:;=@[\\]|");

inline void append_encoded(std::string& out, unsigned char byte, const EncodeSet& set) {
    static constexpr char hex[] = "0123456789ABCDEF";
    if (!set.contains(byte)) {
        out.push_back(static_cast<char>(byte));
        return;
    }
    out.push_back('%');
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 15]);
}

inline void append_encoded(std::string& out, std::string_view bytes, const EncodeSet& set) {
    for (char c : bytes) append_encoded(out, static_cast<unsigned char>(c), set);
}

constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding: "%" and two hex digits become that byte; anything else stays as it is.
std::string percent_decode(std::string_view input);

// The input with every ill-formed UTF-8 subsequence replaced by U+FFFD (one per maximal
// subpart, as the WHATWG decoder does). Returns the input unchanged when it is well formed.
bool is_valid_utf8(std::string_view input);
std::string to_valid_utf8(std::string_view input);

constexpr bool is_ascii_alpha(char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr char to_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

}  // namespace pindrel::url::detail
