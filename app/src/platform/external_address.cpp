#include "platform/external_address.hpp"

#include <algorithm>
#include <array>

#include "platform/url/url.hpp"

namespace pindrel::platform {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// As a mail program reads a mailto: part: every "%XX" is a byte, anything else is itself.
std::string decode(std::string_view part) {
    std::string text;
    text.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '%' && i + 2 < part.size() && hex_value(part[i + 1]) >= 0 &&
            hex_value(part[i + 2]) >= 0) {
            text += static_cast<char>(hex_value(part[i + 1]) * 16 + hex_value(part[i + 2]));
            i += 2;
        } else {
            text += part[i];
        }
    }
    return text;
}

// Letters, digits and "-._~" stay, and in addresses "@", "," and "+" too; every other byte is
// written "%XX", quotes, spaces, "&", "=" and "%" among them.
std::string encode(std::string_view text, bool address) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           (address && (c == '@' || c == ',' || c == '+'));
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 15];
        }
    }
    return encoded;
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
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string rebuilt = "tel:";
    for (unsigned char c : decode(phone.opaque_path.value_or(""))) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("+-.()*#;=").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            rebuilt += static_cast<char>(c);
        } else {
            rebuilt += '%';
            rebuilt += digits[c >> 4];
            rebuilt += digits[c & 15];
        }
    }
    return rebuilt;
}

std::string address_to_hand_on(std::string_view address) {
    // Parsed as the engine would, so that no spelling of the scheme slips past.
    const auto parsed = url::parse(address);
    if (parsed && parsed->scheme == "mailto") return message_address(*parsed);
    if (parsed && parsed->scheme == "tel") return phone_address(*parsed);
    return std::string(address);
}

}  // namespace pindrel::platform
