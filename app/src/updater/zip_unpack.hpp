#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/error.hpp"

namespace pindrel::updater {

// A file the unpacker wrote, with its first bytes (to tell an installer by).
struct UnpackedFile {
    std::filesystem::path path;
    std::vector<std::uint8_t> head;  // at most 8 bytes
};

struct UnpackLimits {
    std::size_t max_entries = 10'000;
    std::uint64_t max_total_bytes = std::uint64_t{2} << 30;
};

// Unpacks the zip archive `archive` into the existing, empty folder `folder`. Entry names stay
// inside it: an absolute name, a drive letter or a ".." part fails the whole unpack, as does a
// name met twice. Every entry becomes a folder or a new regular file of the owner's (links are
// not made); an installer may run, so files are runnable by their owner. Sizes are counted as
// the bytes come out, not as the archive announces them.
platform::Result<std::vector<UnpackedFile>> unpack_zip(std::span<const std::uint8_t> archive,
                                                       const std::filesystem::path& folder,
                                                       const UnpackLimits& limits = {});

}  // namespace pindrel::updater
