#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pindrel::platform {

// A load the application starts in a window (the chooser after "Change workspace…"). The page
// it replaces can cancel it by starting loads of its own, even ones that are refused; what the
// window does each time that happens.
class AppLoad {
  public:
    enum class Step {
        load_again,                   // start it again
        end_the_page_and_load_again,  // the page keeps fighting: end its process first
        give_up,
    };
    static constexpr int tries_before_ending_the_page = 3;
    static constexpr int max_tries = 50;

    void start() { m_cancelled = 0; }
    // The load ended without committing.
    Step cancelled() {
        ++m_cancelled;
        if (m_cancelled > max_tries) return Step::give_up;
        if (m_cancelled == tries_before_ending_the_page) return Step::end_the_page_and_load_again;
        return Step::load_again;
    }

  private:
    int m_cancelled = 0;
};

// Tells the application's own load in a window from the navigations of the page it replaces,
// from the moment the application asks the engine to load an address until that load commits or
// ends. Only the navigation the engine starts for that request carries the application's rights
// (the local pages among them); a server's redirect of it is judged like any other redirect; and
// while it is under way the page shown may start no navigation of its own, in any frame: it
// would cancel the application's, or reach where only the application may go. Main thread.
class AppNavigation {
  public:
    // A navigation the engine is about to start in the window (not a new window), as it
    // reports it.
    struct Start {
        std::string_view url{};
        // The engine's id of the navigation, the same for each of its redirects, where the engine
        // gives one.
        std::optional<std::uint64_t> id{};
        bool main_frame = true;  // true where the engine does not say
        bool redirect = false;
        bool user_gesture = false;
        // Neither a link, a form, a reload nor history: how a load the engine was asked for
        // shows, where the engine says.
        bool plain = true;
    };
    enum class Role {
        app,           // the application's load: it has the application's rights
        app_redirect,  // a server's answer to the application's load: judged by the rules
        held_off,      // a page's own navigation while the application's load is under way
        page,          // a page's own navigation, judged by the rules
    };

    // The application asked the engine to load `url` (again, for a retry).
    void requested(std::string url);
    // The role of a navigation about to start. The first one that is the request, as the
    // engine shows it, takes it: its id is the application's from then on.
    Role starting(const Start& start);
    // The application's load committed, or ended without committing, or the window stopped
    // waiting for it.
    void ended();
    // A load in the window ended (finished, failed or stopped). It was the application's once
    // the engine had started that; a request the engine has not started yet is a later load
    // (one made while the failed one was being reported) and still stands.
    void load_finished();

    bool under_way() const { return m_under_way; }
    // Where the application's last load went, for a retry; "" before the first.
    const std::string& address() const { return m_address; }
    // The engine's id of the application's load, once the engine has started it.
    bool is_app(std::uint64_t id) const { return m_under_way && m_id == id; }

  private:
    std::string m_address;
    bool m_under_way = false;
    bool m_unclaimed = false;  // requested, and the engine has not started it yet
    std::optional<std::uint64_t> m_id;
};

}  // namespace pindrel::platform
