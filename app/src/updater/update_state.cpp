/*
 * Hands the verified update and the wish for a check from one thread to another, each behind its
 * own mutex.
 */
#include "updater/update_state.hpp"

#include <utility>

namespace pindrel::updater {

void PendingUpdate::store(PendingPair pair) {
    std::lock_guard lock(m_mutex);
    // A pair still waiting is replaced, so the latest one stored wins.
    m_pair = std::move(pair);
}

std::optional<PendingPair> PendingUpdate::take() {
    std::lock_guard lock(m_mutex);
    // Moving out of an optional leaves it engaged; the exchange empties it, so a second caller
    // gets nothing.
    return std::exchange(m_pair, std::nullopt);
}

std::optional<std::string> PendingUpdate::version() const {
    std::lock_guard lock(m_mutex);
    if (!m_pair) return std::nullopt;
    return m_pair->description.version;
}

void CheckRequest::request() {
    std::lock_guard lock(m_mutex);
    m_permit = true;
    m_wake.notify_one();
}

bool CheckRequest::wait_until(Clock& clock, Clock::time_point deadline, std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    // The permit is consumed under the same lock that saw it set, so one request wakes one wait.
    if (!clock.wait_until(lock, m_wake, deadline, stop, [&] { return m_permit; })) return false;
    m_permit = false;
    return true;
}

bool CheckRequest::try_take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_permit, false);
}

}  // namespace pindrel::updater
