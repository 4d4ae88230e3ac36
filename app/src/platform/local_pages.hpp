#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/context.hpp"

namespace pindrel::platform {

// The engine's request for an address on the local page origin, answered from the packaged
// files: a file by its exact name (query and fragment aside) with its content type, 404 for
// anything else.
struct LocalPageResponse {
    int status = 404;
    std::string_view reason = "Not Found";
    std::string_view content_type = "text/plain; charset=utf-8";
    std::span<const std::uint8_t> body;
};

LocalPageResponse respond_to_local_request(const Context& context, std::string_view uri);

}  // namespace pindrel::platform
