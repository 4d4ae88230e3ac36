#include "platform/installer_mark.hpp"

#include <cstddef>

namespace pindrel::platform {
namespace {

// Only the mark itself may hold the text: the packaging step looks for exactly one.
constexpr std::size_t prefix_length = sizeof "pindrel-installer-kind:" - 1;

// The packaging step finds this text in the executable, once, and writes the installer's kind
// over "unknown", NUL-padded. Volatile: read from the bytes at run time, never folded into the
// code that reads it.
[[gnu::used]] volatile const char installer_mark[] =
    "pindrel-installer-kind:unknown\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";

}  // namespace

std::string installer_kind() {
    std::string kind;
    for (std::size_t at = prefix_length; at < sizeof installer_mark; ++at) {
        const char c = installer_mark[at];
        if (c == '\0') break;
        kind += c;
    }
    return kind == "nsis" || kind == "msi" ? kind : "unknown";
}

}  // namespace pindrel::platform
