#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pindrel::platform {

// Why the main frame of a page could not be loaded, as far as the person at the window needs to
// know: the machine has no network (or the name did not resolve), the server did not answer
// (refused, reset, timed out), or its certificate was not accepted. Certificate errors are never
// bypassed; the page says so and offers no way past.
enum class LoadFailure { no_network, no_answer, bad_certificate };

// The local page shown in place of `page` when it could not be loaded: the packaged
// "unreachable.html" carrying `page` percent-encoded and the failure's name, as
// "<origin>unreachable.html?page=<page>&reason=<no-network|no-answer|certificate>".
std::string unreachable_page_address(std::string_view local_origin, std::string_view page,
                                     LoadFailure failure);

// The page an "unreachable" page stands for, when `shown` is exactly an address that
// unreachable_page_address() writes for `local_origin` (any failure); nothing otherwise: another
// origin or page, a query with anything else in it, an escape written differently, an unknown
// reason.
std::optional<std::string> unreachable_page_target(std::string_view local_origin,
                                                   std::string_view shown);

// How long a load from one of the local pages (the chooser opening the workspace, a retry) may
// wait for its first answer before the workspace counts as not answering: the local page would
// otherwise stay, with nothing to say that anything is happening.
inline constexpr std::chrono::seconds unanswered_load_limit{30};

// What the application retries while `shown` is an unreachable page: the page it stands for
// when that is a web page (http or https, with a host), the one kind its "Try again" loads too;
// nothing otherwise. A retry is the application's own load, which may reach the local pages, and
// a javascript: address loaded so runs in the page shown: never anything else.
std::optional<std::string> unreachable_web_page(std::string_view local_origin,
                                                std::string_view shown);

// The page the unreachable page stands in for when the main frame could not load `failing`:
// where the user meant to go, which is the application's own load to the web when one is under
// way (`app_load`, "" when none; before any redirect of it), or the page that failed.
std::string unreachable_stand_in_for(std::string_view local_origin, std::string_view app_load,
                                     std::string_view failing);

// What a retry loads now while `shown` may be an unreachable page: the web page it stands for,
// unless another load is under way (the application's, `app_load`, "" when none; or the page's
// own, `page_loading`) that is not a retry of that same page. A retry of that page under way is
// started afresh: its connection can hang for minutes on a network that went away.
std::optional<std::string> unreachable_retry(std::string_view local_origin, std::string_view shown,
                                             std::string_view app_load, bool page_loading);

// The waits before the automatic retries while the unreachable page shows: 5 s, 10 s, 30 s,
// then every 60 s for as long as it shows. Main thread (not shared).
class RetrySchedule {
  public:
    using Wait = std::chrono::seconds;
    static constexpr std::array<Wait, 4> waits{Wait(5), Wait(10), Wait(30), Wait(60)};

    // The wait before the next retry; the one after it comes next time.
    Wait next() {
        const Wait wait = waits[m_retries];
        if (m_retries + 1 < waits.size()) ++m_retries;
        return wait;
    }

    // Starts over at the first wait (the page loaded, or another page is shown).
    void reset() { m_retries = 0; }

  private:
    std::size_t m_retries = 0;  // index of the next wait, held at the last one
};

}  // namespace pindrel::platform
