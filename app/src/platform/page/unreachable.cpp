/*
 * Writes the local "unreachable" address for a page that failed to load, reads such an address
 * back, and works out from it what a retry loads. Reading is strict: unreachable_page_target()
 * takes the address apart and accepts it only if unreachable_page_address() writes the same text
 * again. unreachable_web_page() narrows the result to web pages, and unreachable_retry() then
 * weighs it against the loads under way. Nothing is kept between calls.
 */
#include "platform/page/unreachable.hpp"

#include "platform/page/navigation.hpp"

#include "platform/percent_encoding.hpp"
#include "platform/url/url.hpp"

namespace pindrel::platform {
namespace {

constexpr std::string_view unreachable_page = "unreachable.html?page=";
constexpr std::string_view reason_key = "&reason=";

std::string_view reason_name(LoadFailure failure) {
    switch (failure) {
        case LoadFailure::no_network:
            return "no-network";
        case LoadFailure::bad_certificate:
            return "certificate";
        case LoadFailure::no_answer:
            break;
    }
    return "no-answer";
}

// Searches by reason_name(), so writing and reading share one set of names. A new LoadFailure must
// join this list too, or addresses carrying it are not read back.
std::optional<LoadFailure> failure_named(std::string_view name) {
    for (auto failure :
         {LoadFailure::no_network, LoadFailure::no_answer, LoadFailure::bad_certificate})
        if (reason_name(failure) == name) return failure;
    return std::nullopt;
}

}  // namespace

std::string unreachable_page_address(std::string_view local_origin, std::string_view page,
                                     LoadFailure failure) {
    std::string address(local_origin);
    address += unreachable_page;
    address += percent_encode(page);
    address += reason_key;
    address += reason_name(failure);
    return address;
}

std::optional<std::string> unreachable_page_target(std::string_view local_origin,
                                                   std::string_view shown) {
    if (!shown.starts_with(local_origin)) return std::nullopt;
    std::string_view query = shown.substr(local_origin.size());
    if (!query.starts_with(unreachable_page)) return std::nullopt;
    query.remove_prefix(unreachable_page.size());
    // The encoded page holds no "&": the first one starts the reason.
    const auto split = query.find('&');
    // substr() throws for a position past the end, so npos has to leave first.
    if (split == std::string_view::npos) return std::nullopt;
    const std::string_view rest = query.substr(split);
    if (!rest.starts_with(reason_key)) return std::nullopt;
    const auto failure = failure_named(rest.substr(reason_key.size()));
    if (!failure) return std::nullopt;
    auto page = percent_decode(query.substr(0, split));
    // Exactly what unreachable_page_address() writes: "%41" for "A", or lower-case hex, is not.
    if (!page || unreachable_page_address(local_origin, *page, *failure) != shown)
        return std::nullopt;
    return page;
}

std::optional<std::string> unreachable_web_page(std::string_view local_origin,
                                                std::string_view shown) {
    auto page = unreachable_page_target(local_origin, shown);
    if (!page || !is_web_address(*page)) return std::nullopt;
    return page;
}

std::string unreachable_stand_in_for(std::string_view local_origin, std::string_view app_load,
                                     std::string_view failing) {
    // An `app_load` under local_origin gives way to `failing`; one to anywhere else wins even when
    // a redirect made a different address fail.
    return std::string(!app_load.empty() && !app_load.starts_with(local_origin) ? app_load
                                                                                : failing);
}

std::optional<std::string> unreachable_retry(std::string_view local_origin, std::string_view shown,
                                             std::string_view app_load, bool page_loading) {
    auto target = unreachable_web_page(local_origin, shown);
    if (!target) return std::nullopt;
    // With page A unreachable, an app_load of A gives A even while page_loading is set. An
    // app_load of B gives nothing, and so does an empty app_load with page_loading set.
    const bool retrying = !app_load.empty() && app_load == *target;
    if ((!app_load.empty() || page_loading) && !retrying) return std::nullopt;
    return target;
}

}  // namespace pindrel::platform
