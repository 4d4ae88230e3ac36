#pragma once

#include <memory>

#include "updater/clock.hpp"

namespace pindrel {

// The clock the application's own timers go by (window-state saves, badge redraws). The
// steady clock unless a test registered a virtual one first.
struct AppClock {
    std::shared_ptr<updater::Clock> clock;
};

}  // namespace pindrel
