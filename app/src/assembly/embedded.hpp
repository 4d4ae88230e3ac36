#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pindrel::embedded {

struct EmbeddedFile {
    std::string_view name;
    std::span<const std::uint8_t> bytes;
};

// Files compiled into the executable at build time.
std::span<const EmbeddedFile> pages();            // ../src: index.html, settings.html, logo.png
std::span<const EmbeddedFile> window_icons();     // icons/<size>.png
std::span<const EmbeddedFile> permission_sets();  // permissions/*.json

}  // namespace pindrel::embedded
