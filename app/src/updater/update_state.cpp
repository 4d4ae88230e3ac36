#include "updater/update_state.hpp"

namespace pindrel::updater {

void PendingUpdate::store(PendingPair pair) {
    std::lock_guard lock(m_mutex);
    m_pair = std::move(pair);
}

std::optional<PendingPair> PendingUpdate::take() {
    std::lock_guard lock(m_mutex);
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

void CheckRequest::wait() {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [&] { return m_permit; });
    m_permit = false;
}

bool CheckRequest::try_take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_permit, false);
}

bool install_pending(const platform::AppHandle& app) {
    auto pair = app.state<PendingUpdate>().take();
    if (!pair) return false;
    // Nothing fills the slot before the update task downloads a release; installing a package
    // arrives with it. Until then a taken pair cannot be installed.
    return false;
}

void check_or_install(const platform::AppHandle& app) {
    if (app.state<PendingUpdate>().version()) {
        (void)install_pending(app);
    } else {
        app.state<CheckRequest>().request();
    }
}

}  // namespace pindrel::updater
