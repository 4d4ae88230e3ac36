#include "platform/external_address.hpp"

#include <algorithm>
#include <array>

#include "platform/percent_encoding.hpp"
#include "platform/url/url.hpp"

namespace pindrel::platform {
namespace {

// As a mail program reads a mailto: part.
std::string decode(std::string_view part) {
    return percent_decode_leniently(part);
}

// Letters, digits and "-._~" stay, and in addresses "@", "," and "+" too; every other byte is
// written "%XX", quotes, spaces, "&", "=" and "%" among them.
std::string encode(std::string_view text, bool address) {
    return percent_encode(text, address ? "@,+" : "");
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

std::string message_address(const url::Url& mail) {
    static constexpr std::array<std::string_view, 4> kept = {"to", "cc", "subject", "body"};
    std::string rebuilt = "mailto:" + encode(decode(mail.opaque_path.value_or("")), true);
    const std::string fields = mail.query.value_or("");
    std::string_view query = fields;
    char separator = '?';
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view field = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        const auto equals = field.find('=');
        // Field names as a mail program compares them: decoded, in any case.
        const std::string name = lower(decode(field.substr(0, equals)));
        if (std::ranges::find(kept, name) == kept.end()) continue;
        const std::string value =
            equals == std::string_view::npos ? std::string() : decode(field.substr(equals + 1));
        rebuilt += separator;
        rebuilt += name + "=" + encode(value, name == "to" || name == "cc");
        separator = '&';
    }
    return rebuilt;
}

}  // namespace

// A phone number and its parameters (";ext=12"): the characters a number is written with stay,
// every other byte (quotes, spaces, "&", "%") is written "%XX".
static std::string phone_address(const url::Url& phone) {
    return "tel:" + percent_encode(decode(phone.opaque_path.value_or("")), "+()*#;=");
}

std::string address_to_hand_on(std::string_view address) {
    // Parsed as the engine would, so that no spelling of the scheme slips past.
    const auto parsed = url::parse(address);
    if (parsed && parsed->scheme == "mailto") return message_address(*parsed);
    if (parsed && parsed->scheme == "tel") return phone_address(*parsed);
    return std::string(address);
}

}  // namespace pindrel::platform
