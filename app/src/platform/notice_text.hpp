#pragma once

#include <string>
#include <string_view>

namespace pindrel::platform {

inline constexpr std::size_t max_notice_title = 256;  // characters
inline constexpr std::size_t max_notice_body = 2048;  // characters

// Plain text fit for a notice: ill-formed UTF-8 becomes U+FFFD, control characters other than
// line feed are dropped, and the text is cut to `max_characters` code points, never inside one.
std::string plain_notice_text(std::string_view text, std::size_t max_characters);

// The text with &, <, >, " and ' written as entities, for a notification server that reads
// markup in the body.
std::string escape_notice_markup(std::string_view text);

}  // namespace pindrel::platform
