#pragma once

#include <optional>
#include <string_view>

#include "platform/permissions/permission_registry.hpp"

namespace pindrel::platform {

// The caller of a page call, from what the engine reports: the frame that made the call (its
// URL, whether it is the window's top-level frame) and the address the window shows now.
// Nothing when the call must be refused whatever it asks for: it came from a frame inside the
// page, or the window has gone to another origin since the call was made.
// Pages of `local_origin` (scheme://host/) are the application's own.
std::optional<Caller> attribute_call(std::string_view window, std::string_view frame_url,
                                     bool main_frame, std::string_view current_url,
                                     std::string_view local_origin);

}  // namespace pindrel::platform
