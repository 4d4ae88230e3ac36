#include "platform/page/navigation_tracker.hpp"

#include <algorithm>

namespace pindrel::platform {

void NavigationTracker::started(std::uint64_t id, std::string url) {
    auto found = std::ranges::find(m_pending, id, &Pending::id);
    if (found != m_pending.end()) {
        found->url = std::move(url);  // a redirect
        return;
    }
    m_pending.push_back({id, std::move(url)});
}

void NavigationTracker::commit(std::size_t index, std::optional<std::string> url) {
    m_committed = url ? std::move(*url) : std::move(m_pending[index].url);
    // Older navigations were overtaken by this one; later ones are still under way.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}

void NavigationTracker::content_loading(std::uint64_t id, std::optional<std::string> url) {
    auto found = std::ranges::find(m_pending, id, &Pending::id);
    if (found == m_pending.end()) {
        // An engine that names the committed address is believed: its document is the page now,
        // whatever the navigations before it said.
        if (url) {
            m_committed = std::move(*url);
            m_pending.clear();
        }
        return;  // overtaken already, or not a main-frame load
    }
    commit(static_cast<std::size_t>(found - m_pending.begin()), std::move(url));
}

void NavigationTracker::completed(std::uint64_t id, bool success) {
    auto found = std::ranges::find(m_pending, id, &Pending::id);
    if (found == m_pending.end()) return;  // committed, or overtaken by one that committed
    if (success) {
        commit(static_cast<std::size_t>(found - m_pending.begin()));
    } else {
        m_pending.erase(found);
    }
}

}  // namespace pindrel::platform
