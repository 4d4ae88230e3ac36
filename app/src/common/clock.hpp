#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace pindrel {

// Where the application's time comes from (the update task's schedule, window-state saves,
// badge redraws): the steady clock when shipped, virtual time in tests.
class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Waits on `wake` (with `lock` held on entry and exit) until `ready()` holds, `deadline`
    // has come or a stop is requested; answers ready(). A ready() that holds when the deadline
    // comes too wins.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& wake,
                            time_point deadline, std::stop_token stop,
                            const std::function<bool()>& ready) = 0;
};

class SteadyClock final : public Clock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& wake,
                    time_point deadline, std::stop_token stop,
                    const std::function<bool()>& ready) override {
        return wake.wait_until(lock, stop, deadline, ready);
    }
};

// The clock the application's own timers go by (window-state saves, badge redraws). The
// steady clock unless a test registered a virtual one first.
struct AppClock {
    std::shared_ptr<Clock> clock;
};

}  // namespace pindrel
