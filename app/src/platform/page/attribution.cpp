#include "platform/page/attribution.hpp"

#include "platform/page/navigation.hpp"
#include "platform/url/url.hpp"

namespace pindrel::platform {
namespace {

// Same origin; the local page origin, opaque to the URL Standard when its scheme is not a
// special one, counts as its scheme and host.
bool same_origin(const url::Url& a, const url::Url& b, const url::Url& local) {
    if (a.scheme != b.scheme || a.host != b.host || a.port != b.port) return false;
    return a.origin() != "null" || (is_local_page(a, local) && is_local_page(b, local));
}

}  // namespace

std::optional<Caller> attribute_call(const PageFacts& facts, std::string_view local_origin) {
    if (!facts.main_frame || facts.leaving) return std::nullopt;
    auto document = url::parse(facts.document_url);
    auto committed = url::parse(facts.committed_url);
    auto local = url::parse(local_origin);
    // Another origin than the committed page's: a document that is no longer shown.
    if (!document || !committed || !local || !same_origin(*document, *committed, *local))
        return std::nullopt;
    const bool own = is_local_page(*document, *local);
    return Caller{facts.window, std::move(*document), own};
}

bool same_document_origin(std::string_view a, std::string_view b) {
    const auto first = url::parse(a);
    const auto second = url::parse(b);
    return first && second && first->host && first->scheme == second->scheme &&
           first->host == second->host && first->port == second->port;
}

}  // namespace pindrel::platform
