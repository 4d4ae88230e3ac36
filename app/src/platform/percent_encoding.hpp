#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pindrel::platform {

// `text` with every byte outside RFC 3986's unreserved set (letters, digits, "-", ".", "_", "~")
// written as "%XX", upper-case hex: a value that no URL or query parser takes apart (no "&",
// "#", "+", "=", space or non-ASCII byte is left in it).
std::string percent_encode(std::string_view text);
// The same, keeping the characters of `also_plain` as they are too.
std::string percent_encode(std::string_view text, std::string_view also_plain);

// The bytes `encoded` stands for as a lenient reader takes it: every "%XX" (either case of hex
// digit) is a byte, anything else, a cut or ill-formed escape included, is itself.
std::string percent_decode_leniently(std::string_view encoded);

// The bytes `encoded` stands for, when it holds only unreserved characters and "%XX" escapes
// (either case of hex digit); nothing for any other character or a cut or ill-formed escape.
// Any byte may come out, "%00" and bytes that are not UTF-8 included.
std::optional<std::string> percent_decode(std::string_view encoded);

}  // namespace pindrel::platform
