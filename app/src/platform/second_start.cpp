/*
 * Packs a start of the program into one string and unpacks it again: the first piece is the
 * folder, and each later piece is one argument.
 */
#include "platform/second_start.hpp"

namespace pindrel::platform {
namespace {

SecondStart split(std::string_view payload, char separator) {
    SecondStart start;
    std::size_t piece = 0;
    for (bool first = true;; first = false) {
        const std::size_t end = payload.find(separator, piece);
        // With no separator left, `end` is npos and substr clamps the count to what remains, so an
        // empty payload still gives one piece, the empty folder.
        const std::string_view text = payload.substr(piece, end - piece);
        if (first) {
            start.directory = text;
        } else {
            start.arguments.emplace_back(text);
        }
        if (end == std::string_view::npos) return start;
        piece = end + 1;
    }
}

}  // namespace

std::string second_start_payload(const SecondStart& start) {
    std::string payload = start.directory;
    for (const auto& argument : start.arguments) {
        payload += '\0';
        payload += argument;
    }
    return payload;
}

std::optional<SecondStart> read_second_start(unsigned long kind, std::string_view payload) {
    if (payload.size() > second_start_max_payload) return std::nullopt;
    if (kind == second_start_kind) return split(payload, '\0');
    // Without a NUL, find gives npos and the whole payload is split.
    if (kind == second_start_kind_bars) return split(payload.substr(0, payload.find('\0')), '|');
    return std::nullopt;
}

}  // namespace pindrel::platform
