/*
 * Wraps a page's address in the query of the local "stopped" page and gets it back out. What
 * stopped_page_address() escapes byte by byte, page_to_bring_back() decodes; at the first
 * character that is neither unreserved nor part of a whole escape it gives up and returns the
 * shown address unchanged.
 */
#include "platform/page_crashes.hpp"

namespace pindrel::platform {
namespace {

constexpr std::string_view stopped_page = "stopped.html?page=";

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

std::string stopped_page_address(std::string_view local_origin, std::string_view page) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string address(local_origin);
    address += stopped_page;
    // Unsigned, so that a byte from 0x80 up gives an index of 8 to 15 below; a negative char would
    // index before `digits`.
    for (unsigned char c : page) {
        if (unreserved(c)) {
            address += static_cast<char>(c);
        } else {
            address += '%';
            address += digits[c >> 4];
            address += digits[c & 15];
        }
    }
    return address;
}

std::string page_to_bring_back(std::string_view local_origin, std::string_view shown) {
    if (!shown.starts_with(local_origin) ||
        !shown.substr(local_origin.size()).starts_with(stopped_page))
        return std::string(shown);
    // Only what stopped_page_address() wrote: a query with anything else in it is not ours.
    const std::string_view encoded = shown.substr(local_origin.size() + stopped_page.size());
    std::string page;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            if (!unreserved(static_cast<unsigned char>(encoded[i]))) return std::string(shown);
            page += encoded[i];
            continue;
        }
        // An escape needs two more characters: for "%4", i + 2 equals the size, so it is cut
        // short.
        if (i + 2 >= encoded.size()) return std::string(shown);
        const int high = hex_value(encoded[i + 1]);
        const int low = hex_value(encoded[i + 2]);
        if (high < 0 || low < 0) return std::string(shown);
        page += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step passes the "%".
        i += 2;
    }
    return page;
}

}  // namespace pindrel::platform
