#pragma once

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

}  // namespace pindrel::platform
