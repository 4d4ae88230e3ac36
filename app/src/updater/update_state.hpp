#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "platform/large_buffer.hpp"
#include "updater/feed.hpp"

namespace pindrel::updater {

struct PendingPair {
    UpdateDescription description;
    platform::LargeBytes package;  // verified installer bytes, in memory only
};

// A downloaded, verified update waiting to be installed. The lock is held only to store, take
// or copy.
class PendingUpdate {
  public:
    void store(PendingPair pair);
    // Takes the pair out, leaving the slot empty: of several callers exactly one gets it.
    std::optional<PendingPair> take();
    std::optional<std::string> version() const;

  private:
    mutable std::mutex m_mutex;
    std::optional<PendingPair> m_pair;
};

// A wake-up for the update task with one stored permit: requests made while nobody waits leave
// one permit, however many there were.
class CheckRequest {
  public:
    // Any thread; never blocks.
    void request();
    // Waits for a request until `deadline` on `clock` and consumes it: true when one came (a
    // request there when the deadline comes wins), false for the deadline or a stop.
    bool wait_until(Clock& clock, Clock::time_point deadline, std::stop_token stop);
    // Consumes a stored permit, if any.
    bool try_take();

  private:
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_permit = false;
};

}  // namespace pindrel::updater
