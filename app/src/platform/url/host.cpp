/*
 * Turns the host part of a URL into its normal text form, or rejects it. parse_host picks the
 * route: brackets mean IPv6, an opaque host is only checked and percent-encoded, and anything else
 * is percent-decoded and passed through domain_to_ascii. If the resulting name ends in a number it
 * has to parse as IPv4, otherwise it stays a domain. Addresses are parsed to integers and written
 * out again, so different spellings of one address end up as the same text.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "platform/url/encoding.hpp"
#include "platform/url/idna.hpp"
#include "platform/url/url.hpp"

namespace pindrel::url {
namespace {

using namespace detail;

// The length is given because the literal starts with a NUL, which would otherwise end the view at
// once.
constexpr std::string_view forbidden_host_points("\0\t\n\r #/:<>?@[\\]^|", 17);

bool is_forbidden_host_point(unsigned char c) {
    return forbidden_host_points.find(static_cast<char>(c)) != std::string_view::npos;
}

// Stricter than the check for opaque hosts: control characters, "%" and DEL are refused too. A "%"
// still present after decoding therefore fails the domain.
bool is_forbidden_domain_point(unsigned char c) {
    return is_forbidden_host_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The IPv4 number parser. Values above 2^32 are reported as 2^32: too large either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // The prefix picks the base: "0x1F" is 31, "010" is 8, and a lone "0" stays decimal. "0x" with
    // nothing after it has no digits left to read and gives 0.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = radix == 16 ? hex_value(c) : (is_ascii_digit(c) ? c - '0' : -1);
        if (digit < 0 || digit >= radix) return std::nullopt;
        // Clamping at each digit keeps the product far below the 64-bit limit however long the
        // input is, while a result of 2^32 still fails the range check in parse_ipv4.
        value = std::min<std::uint64_t>(
            value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
            std::uint64_t{1} << 32);
    }
    return value;
}

// Splits on "." into at most `limit` + 1 views; answers false when there are more parts.
template <std::size_t N>
bool split_dots(std::string_view input, std::array<std::string_view, N>& parts,
                std::size_t& count) {
    count = 0;
    for (;;) {
        // Tested before a part is stored, so with N = 4 the input "1.2.3.4.5" fails at its fifth
        // part. Empty parts are kept, as in "1..2", and the number parser refuses them later.
        if (count == N) return false;
        auto dot = input.find('.');
        parts[count++] = input.substr(0, dot);
        if (dot == std::string_view::npos) return true;
        input.remove_prefix(dot + 1);
    }
}

// Decides whether a name must be an IPv4 address. One trailing dot is ignored, and a lone "." does
// not count.
bool ends_in_a_number(std::string_view input) {
    if (input.ends_with('.')) {
        if (input.size() == 1) return false;
        input.remove_suffix(1);
    }
    auto dot = input.rfind('.');
    std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    if (input.ends_with('.')) input.remove_suffix(1);  // one trailing dot is allowed
    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
    if (!split_dots(input, parts, count)) return std::nullopt;
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < count; ++i) {
        auto n = parse_ipv4_number(parts[i]);
        if (!n) return std::nullopt;
        numbers[i] = *n;
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last part fills the bytes the earlier parts leave over. With two parts it must be below
    // 2^24, with four below 2^8.
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t address = numbers[count - 1];
    // For "127.1" the sum starts at 1 and adds 127 << 24, which is 127.0.0.1.
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out += '.';
    }
    return out;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    // Index of the first piece after "::", once one has been seen.
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Reading past the end gives -1, so the lookaheads below need no length checks of their own.
    const auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        // The "::" stands for at least one zero piece, so the count moves on by one here as well
        // as for a "::" further in.
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" would leave it open how many zeros each one stands for.
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits were read as hexadecimal but belong to a dotted IPv4 tail, so go back and
            // read them again as decimal. The tail fills two pieces, hence the limit of 6 on the
            // next line.
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        // A leading zero is refused here: "0" is a valid part, "01" is not.
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon at the end, as in "1:", has no piece after it.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last one first, and leaves zeros in the
        // gap. For "1::2" compress is 2 and piece is 3, so one swap takes the 2 from index 2 to
        // index 7.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is compressed to "::".
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            // Inside the address the piece before has already written one colon, so a second one
            // completes the "::"; at the very start both are needed.
            out += i == 0 ? "::" : ":";
            // The loop's own step passes the last zero of the run.
            i += best_length - 1;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned digit = (address[i] >> shift) & 0xF;
            // Leading zeros are dropped but the last digit is written regardless, so 00a0 becomes
            // "a0" and 0000 becomes "0".
            if (digit || started || shift == 0) {
                out += hex[digit];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

bool needs_idna(std::string_view domain) {
    for (std::size_t i = 0; i < domain.size(); ++i) {
        if (static_cast<unsigned char>(domain[i]) >= 0x80) return true;
        // A label that starts with "xn--" must be valid Punycode.
        if ((i == 0 || domain[i - 1] == '.') && domain.size() - i >= 4 &&
            to_lower(domain[i]) == 'x' && to_lower(domain[i + 1]) == 'n' && domain[i + 2] == '-' &&
            domain[i + 3] == '-')
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (!needs_idna(domain)) {
        // For such input UTS #46 ToASCII is ASCII lower-casing.
        result.resize(domain.size());
        std::transform(domain.begin(), domain.end(), result.begin(), to_lower);
    } else {
        // Percent-decoding can produce any bytes, while uts46_to_ascii expects valid UTF-8, so
        // ill-formed input is repaired first.
        auto ascii =
            is_valid_utf8(domain) ? uts46_to_ascii(domain) : uts46_to_ascii(to_valid_utf8(domain));
        if (!ascii) return std::nullopt;
        result = std::move(*ascii);
    }
    // The IDNA mapping can remove characters and leave an empty name.
    if (result.empty()) return std::nullopt;
    // Checked on the result, not on the input, because the mapping can turn non-ASCII characters
    // into forbidden ASCII ones, such as a fullwidth percent sign into "%".
    for (char c : result)
        if (is_forbidden_domain_point(static_cast<unsigned char>(c))) return std::nullopt;
    return result;
}

std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return Host{HostKind::ipv6, serialize_ipv6(*address)};
    }
    if (is_opaque) {
        for (char c : input)
            if (is_forbidden_host_point(static_cast<unsigned char>(c))) return std::nullopt;
        // An empty opaque host is accepted with a kind of its own, unlike an empty domain, which
        // domain_to_ascii refuses.
        Host host{input.empty() ? HostKind::empty : HostKind::opaque, {}};
        append_encoded(host.text, input, c0_control);
        return host;
    }
    // Declared outside the branch because `input` may be a view into it from here on.
    std::string decoded;
    if (input.find('%') != std::string_view::npos) {
        decoded = percent_decode(input);
        input = decoded;
    }
    auto ascii = domain_to_ascii(input);
    if (!ascii) return std::nullopt;
    if (ends_in_a_number(*ascii)) {
        // "0x7f.1" comes out as 127.0.0.1. A name that ends in a number but is no address fails
        // and does not fall back to a domain.
        auto address = parse_ipv4(*ascii);
        if (!address) return std::nullopt;
        return Host{HostKind::ipv4, serialize_ipv4(*address)};
    }
    return Host{HostKind::domain, std::move(*ascii)};
}

}  // namespace pindrel::url
