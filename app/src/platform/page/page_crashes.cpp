/*
 * Decides what a window loads after its page's process ends, and translates between a page's
 * address and the local "stopped" address that carries it. load_after_crash() picks the page
 * through page_after_crash(), which unwraps a "stopped" address, then lets the caller's
 * PageCrashes choose between loading that page and wrapping it again. The crash record lives in
 * that PageCrashes alone, so a window has to pass the same one each time.
 */
#include "platform/page/page_crashes.hpp"

#include <utility>

#include "platform/log.hpp"
#include "platform/percent_encoding.hpp"

namespace pindrel::platform {
namespace {

constexpr std::string_view stopped_page = "stopped.html?page=";

}  // namespace

std::string stopped_page_address(std::string_view local_origin, std::string_view page) {
    std::string address(local_origin);
    address += stopped_page;
    address += percent_encode(page);
    return address;
}

std::string page_to_bring_back(std::string_view local_origin, std::string_view shown) {
    if (!shown.starts_with(local_origin) ||
        !shown.substr(local_origin.size()).starts_with(stopped_page))
        return std::string(shown);
    // Only what stopped_page_address() wrote: a query with anything else in it is not ours.
    auto page = percent_decode(shown.substr(local_origin.size() + stopped_page.size()));
    // A bare "stopped.html?page=" decodes to an empty string, not to nothing, so the result is "".
    return page ? std::move(*page) : std::string(shown);
}

std::string page_after_crash(std::string_view local_origin, std::string_view app_load,
                             std::string_view committed) {
    return page_to_bring_back(local_origin, app_load.empty() ? committed : app_load);
}

std::string load_after_crash(PageCrashes& crashes, std::string_view local_origin,
                             std::string_view app_load, std::string_view committed,
                             std::string_view window, bool out_of_memory,
                             PageCrashes::Clock::time_point now) {
    const std::string page = page_after_crash(local_origin, app_load, committed);
    // Leaves before ended(), so a crash with nothing to bring back does not touch the record.
    if (page.empty()) return {};
    const char* why = out_of_memory ? "out of memory" : "its process ended";
    const int name_length = static_cast<int>(window.size());
    // For one page, an end at 0 s reloads it, another at 40 s shows the "stopped" page and clears
    // the record, so a third at 50 s reloads again.
    switch (crashes.ended(page, now)) {
        case PageCrashes::Step::reload:
            platform::log(
                "the page in the window '%.*s' stopped working (%s); loading it "
                "again",
                name_length, window.data(), why);
            return page;
        case PageCrashes::Step::show_stopped_page:
            platform::log(
                "the page in the window '%.*s' stopped working twice within a "
                "minute (%s)",
                name_length, window.data(), why);
            return stopped_page_address(local_origin, page);
    }
    return {};
}

}  // namespace pindrel::platform
