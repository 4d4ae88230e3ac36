#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/permissions/url_pattern.hpp"

namespace pindrel::platform {

// Whether a download may follow a click in a frame whose own document is `frame_url`: a page of
// the web (not the application's own, not about:blank, srcdoc or data:) that one of `admitted`
// (the remote pages the permission sets admit in the window) matches. A blob: document counts
// as its maker's origin.
bool download_click_admitted(std::string_view frame_url, std::string_view local_origin,
                             std::span<const UrlPattern> admitted);

// Downloads follow a person. The web process reports each real click with whether its frame is
// admitted (download_click_admitted); the engine reports each navigation with whether it counts
// as a user gesture; a download is saved only when its address is that of a gesture navigation
// that came right after a click in an admitted frame. The engine cannot say which frame started
// a navigation, so the latest click stands for it: a click in another site's frame, a page's
// own click() and a timer long after a click leave nothing a download can follow. Main thread.
class DownloadGestures {
  public:
    using Clock = std::chrono::steady_clock;

    // The engine asks about a clicked link at once; a script in the click's handlers is done
    // well within this.
    static constexpr Clock::duration click_reach = std::chrono::seconds(1);
    // A server may take this long to answer (or redirect) a followed link before the answer
    // turns into a download.
    static constexpr Clock::duration answer_wait = std::chrono::seconds(30);
    // Navigations kept; one click starts a few at most.
    static constexpr std::size_t kept = 8;

    // A real click in a frame, admitted or not.
    void clicked(bool admitted, Clock::time_point now);
    // A navigation the engine is about to make, to `url` (a server's redirect of an earlier one
    // when `redirect`).
    void navigating(std::string_view url, bool user_gesture, bool redirect, Clock::time_point now);
    // Whether a download of `url` starting now follows a click; it uses that navigation up.
    bool take(std::string_view url, Clock::time_point now);

  private:
    struct Followed {
        std::string url;
        Clock::time_point at;
    };
    std::optional<Clock::time_point> m_admitted_click;  // the latest click, if admitted
    std::vector<Followed> m_followed;                   // oldest first
};

}  // namespace pindrel::platform
