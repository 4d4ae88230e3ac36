#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pindrel::platform {

// The process behind a window's page ended without being asked to (killed, out of memory,
// crashed): what the window does about it. The first time it loads the page again at once; if
// the page it brought back ends the same way within a minute, the window stops trying and shows
// the local "stopped working" page, whose button tries again.
class PageCrashes {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto again_within = std::chrono::minutes(1);
    enum class Step { reload, show_stopped_page };

    // The process behind `page` ended.
    Step ended(std::string_view page, Clock::time_point now) {
        if (m_reloaded && m_page == page && now - *m_reloaded < again_within) {
            m_reloaded.reset();
            return Step::show_stopped_page;
        }
        m_reloaded = now;
        m_page = page;
        return Step::reload;
    }

  private:
    std::optional<Clock::time_point> m_reloaded;  // when the window last reloaded by itself
    std::string m_page;                           // and which page
};

// The local page shown in place of `page` after its process stopped working: the packaged
// "stopped.html" carrying `page` in its query, percent-encoded, for its "Reload" button.
std::string stopped_page_address(std::string_view local_origin, std::string_view page);

// The page a window should bring back, given the page it shows: the one a "stopped" page stands
// for, or the page itself.
std::string page_to_bring_back(std::string_view local_origin, std::string_view shown);

// The page a window brings back after its page's process ended: the one the application was
// loading when it happened (`app_load`, "" when none), else the one the window showed
// (`committed`), each as page_to_bring_back() reads it.
std::string page_after_crash(std::string_view local_origin, std::string_view app_load,
                             std::string_view committed);

// What a window loads once its page's process ended by itself: the page after page_after_crash()
// again, or, when it ended twice within a minute, the "stopped" page. The log reports each end
// (naming `window`, never the address: it can carry a sign-in token). "" for nothing to load.
std::string load_after_crash(PageCrashes& crashes, std::string_view local_origin,
                             std::string_view app_load, std::string_view committed,
                             std::string_view window, bool out_of_memory,
                             PageCrashes::Clock::time_point now);

}  // namespace pindrel::platform
