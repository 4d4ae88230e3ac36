#pragma once

#include <optional>
#include <string_view>

#include "platform/bridge.hpp"
#include "platform/permissions/permission_registry.hpp"

namespace pindrel::platform {

// Who a page call (or a page's request) comes from, judged by the document that made it, as the
// engine reports it: its own address, not the one the frame shows by the time the call arrives.
// Nothing when the call must be refused whatever it asks for: it came from a frame inside the
// page; the document is no longer the one the window has committed to (an outgoing page's
// unload handlers, a timer of a page that has gone); or the window's page is leaving.
// Pages of `local_origin` (scheme://host/) are the application's own.
std::optional<Caller> attribute_call(const PageFacts& facts, std::string_view local_origin);

// Whether two documents' addresses are of one origin with a host: the same scheme, host and
// port. An answer to a page goes only to a document of the origin that asked.
bool same_document_origin(std::string_view a, std::string_view b);

}  // namespace pindrel::platform
