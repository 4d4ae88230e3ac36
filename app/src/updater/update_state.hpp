#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"
#include "updater/feed.hpp"

namespace pindrel::updater {

struct PendingPair {
    UpdateDescription description;
    std::vector<std::uint8_t> package;  // verified installer bytes, in memory only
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
    void request();
    // Blocks until a permit is there, and consumes it.
    void wait();
    // Consumes a stored permit, if any.
    bool try_take();

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_permit = false;
};

// Installs the waiting update, if any: false when there is none or the install failed.
bool install_pending(const platform::AppHandle& app);

// The tray's "update" item and the check_for_updates command: install a waiting update now,
// or ask the update task for a check.
void check_or_install(const platform::AppHandle& app);

}  // namespace pindrel::updater
