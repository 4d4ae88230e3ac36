#include "platform/download_gestures.hpp"

#include <algorithm>

#include "platform/page/navigation.hpp"
#include "platform/url/url.hpp"

namespace pindrel::platform {

bool download_click_admitted(std::string_view frame_url, std::string_view local_origin,
                             std::span<const UrlPattern> admitted) {
    auto frame = url::parse(frame_url);
    if (frame && frame->scheme == "blob") frame = url::parse(frame->origin());
    if (!frame || !frame->host || (frame->scheme != "https" && frame->scheme != "http"))
        return false;
    if (const auto local = url::parse(local_origin); local && is_local_page(*frame, *local))
        return false;
    return std::ranges::any_of(admitted,
                               [&](const UrlPattern& pattern) { return pattern.matches(*frame); });
}

void DownloadGestures::clicked(bool admitted, Clock::time_point now) {
    m_admitted_click = admitted ? std::optional(now) : std::nullopt;
}

void DownloadGestures::navigating(std::string_view url, bool user_gesture, bool redirect,
                                  Clock::time_point now) {
    // A later navigation to the same address that no click started (a page's own click() of
    // it) may not borrow an earlier one's click.
    std::erase_if(m_followed, [&](const Followed& followed) {
        return followed.url == url || now - followed.at > answer_wait;
    });
    if (!user_gesture || !m_admitted_click || now < *m_admitted_click) return;
    // The server's redirect of a followed link comes when the server answers.
    if (now - *m_admitted_click > (redirect ? answer_wait : click_reach)) return;
    if (m_followed.size() >= kept) m_followed.erase(m_followed.begin());
    m_followed.push_back({std::string(url), now});
}

bool DownloadGestures::take(std::string_view url, Clock::time_point now) {
    const auto it = std::ranges::find_if(m_followed, [&](const Followed& followed) {
        return followed.url == url && now >= followed.at && now - followed.at <= answer_wait;
    });
    if (it == m_followed.end()) return false;
    m_followed.erase(it);
    return true;
}

}  // namespace pindrel::platform
