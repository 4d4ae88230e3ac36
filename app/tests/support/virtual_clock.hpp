#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>

#include "common/clock.hpp"

namespace pindrel::test_support {

// Time that moves only when the test moves it. The test waits until the task sleeps, reads when
// it wants to wake, and moves the clock there; nothing sleeps in real time.
class VirtualClock final : public Clock {
  public:
    time_point now() const override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& wake,
                    time_point deadline, std::stop_token stop,
                    const std::function<bool()>& ready) override {
        std::list<Waiter>::iterator me;
        {
            std::lock_guard clock_lock(m_mutex);
            me = m_waiters.insert(m_waiters.end(), {&wake, lock.mutex(), deadline, ++m_sleeps});
            m_changed.notify_all();
        }
        wake.wait(lock, stop, [&] { return ready() || now() >= deadline; });
        std::lock_guard clock_lock(m_mutex);
        m_waiters.erase(me);
        return ready();
    }

    struct Sleep {
        int number = 0;  // counts every wait ever begun
        time_point deadline;
    };
    // Waits (a few real seconds at most) until the task begins a wait after the `after`th one;
    // answers that wait.
    std::optional<Sleep> next_sleep(int after) {
        std::unique_lock lock(m_mutex);
        const bool began = m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(m_waiters.begin(), m_waiters.end(),
                               [&](const Waiter& w) { return w.number > after; });
        });
        if (!began) return std::nullopt;
        for (const auto& w : m_waiters)
            if (w.number > after) return Sleep{w.number, w.deadline};
        return std::nullopt;
    }

    void advance_to(time_point when) {
        std::list<Waiter> waiters;
        {
            std::lock_guard lock(m_mutex);
            m_now = std::max(m_now, when);
            waiters = m_waiters;
        }
        // Under each waiter's own lock, so that none misses the change.
        for (auto& w : waiters) {
            std::lock_guard waiter_lock(*w.mutex);
            w.wake->notify_all();
        }
    }
    void advance(std::chrono::steady_clock::duration by) { advance_to(now() + by); }

  private:
    struct Waiter {
        std::condition_variable_any* wake;
        std::mutex* mutex;
        time_point deadline;
        int number;
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    time_point m_now{};
    std::list<Waiter> m_waiters;
    int m_sleeps = 0;
};

}  // namespace pindrel::test_support
