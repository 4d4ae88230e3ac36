#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pindrel::url::detail {

// UTS #46 ToASCII of a domain in valid UTF-8, as the URL Standard sets it up: CheckBidi,
// CheckJoiners, nontransitional; UseSTD3ASCIIRules, CheckHyphens and VerifyDnsLength off.
// Nothing for a domain it rejects, or where no IDNA processor can be had.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

}  // namespace pindrel::url::detail
