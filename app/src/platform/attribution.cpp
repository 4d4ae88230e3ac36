#include "platform/attribution.hpp"

namespace pindrel::platform {
namespace {

bool is_local(const url::Url& page, const url::Url& local) {
    return page.scheme == local.scheme && page.host == local.host && page.port == local.port;
}

// Same origin; the local page origin, opaque to the URL Standard when its scheme is not a
// special one, counts as its scheme and host.
bool same_origin(const url::Url& a, const url::Url& b, const url::Url& local) {
    if (a.scheme != b.scheme || a.host != b.host || a.port != b.port) return false;
    return a.origin() != "null" || (is_local(a, local) && is_local(b, local));
}

}  // namespace

std::optional<Caller> attribute_call(std::string_view window, std::string_view frame_url,
                                     bool main_frame, std::string_view current_url,
                                     std::string_view local_origin) {
    if (!main_frame) return std::nullopt;
    auto sender = url::parse(frame_url);
    auto current = url::parse(current_url);
    auto local = url::parse(local_origin);
    if (!sender || !current || !local || !same_origin(*sender, *current, *local))
        return std::nullopt;
    const bool own = is_local(*sender, *local);
    return Caller{std::string(window), std::move(*sender), own};
}

}  // namespace pindrel::platform
