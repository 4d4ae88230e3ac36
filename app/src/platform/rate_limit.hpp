#pragma once

#include <algorithm>
#include <chrono>

namespace pindrel::platform {

// At most `burst` events at once, then one more for each `interval` that passes: what a page may
// hand to the desktop (other programs opened, files saved) without flooding it.
class RateLimit {
  public:
    using Clock = std::chrono::steady_clock;

    RateLimit(int burst, Clock::duration interval) : m_burst(burst), m_interval(interval) {}

    // Whether one more event may happen at `now`; if so, it is counted.
    bool take(Clock::time_point now) {
        if (!m_started) {
            m_started = true;
            m_since = now;
            m_available = m_burst;
        }
        if (m_interval.count() > 0 && now > m_since) {
            const auto earned = (now - m_since) / m_interval;
            if (earned > 0) {
                m_available = static_cast<int>(
                    std::min<long long>(m_burst, m_available + static_cast<long long>(earned)));
                m_since += earned * m_interval;
            }
        }
        if (m_available == m_burst) m_since = now;  // a full bucket earns nothing while it waits
        if (m_available <= 0) return false;
        --m_available;
        return true;
    }

  private:
    int m_burst;
    Clock::duration m_interval;
    bool m_started = false;
    int m_available = 0;
    Clock::time_point m_since;
};

}  // namespace pindrel::platform
