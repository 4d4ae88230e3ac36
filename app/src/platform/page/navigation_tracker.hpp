#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pindrel::platform {

// Which document a window's main frame shows, and whether it is on its way to another one, from
// the engine's navigation events as WebView2 reports them: each main-frame navigation has an id,
// starts (again under the same id for each redirect), commits its new document when its content
// starts loading, and ends once, whether it committed, failed, or was cancelled or overtaken.
// Until a navigation away has committed or ended, the page is leaving: its calls are refused.
class NavigationTracker {
  public:
    // A main-frame navigation `id` to `url` starts, or is redirected to `url`.
    void started(std::uint64_t id, std::string url);
    // Navigation `id`'s document commits: it is the page now, at `url` where the engine names
    // the committed address (then even when `id` was not seen starting), else the address it
    // started for. Navigations started before it can no longer commit.
    void content_loading(std::uint64_t id, std::optional<std::string> url = std::nullopt);
    // Navigation `id` ended. A success that never reported its content loading commits now; a
    // failure or a cancellation leaves the page that was shown.
    void completed(std::uint64_t id, bool success);

    // Every navigation under way ended or was overtaken, as an engine that names none of its
    // navigations says when its one load stops.
    void forget_pending() { m_pending.clear(); }

    // The page the main frame has committed to; empty before the first commit.
    const std::string& committed_url() const { return m_committed; }
    // A main-frame navigation away from the committed page is under way.
    bool leaving() const { return !m_pending.empty(); }

  private:
    struct Pending {
        std::uint64_t id = 0;
        std::string url;
    };
    void commit(std::size_t index, std::optional<std::string> url = std::nullopt);

    std::string m_committed;
    std::vector<Pending> m_pending;  // in the order they started
};

}  // namespace pindrel::platform
