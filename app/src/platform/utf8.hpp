#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pindrel::platform {

inline constexpr char32_t replacement_character = U'\uFFFD';

// One step through UTF-8: the code point at the start of the text and the bytes it took.
struct Utf8Step {
    char32_t code_point;
    std::size_t length;
};

// Decodes the character at the start of `text` (not empty). Ill-formed input yields one U+FFFD
// per maximal subpart, as Unicode counts them: the longest prefix of a well-formed sequence, or
// a single byte that cannot start one.
Utf8Step decode_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

// The longest start of `text` of at most `bytes` bytes that ends between two characters.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes);

}  // namespace pindrel::platform
