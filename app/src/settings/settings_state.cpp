/*
 * Keeps one Settings record behind a mutex that each method here holds until it returns.
 */
#include "settings/settings_state.hpp"

#include "platform/guarded.hpp"

namespace pindrel::settings {

Settings SettingsState::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_broken ? Settings{} : m_settings;
}

// `change` runs with the mutex held and must not call snapshot, broken or change on this object,
// since the mutex is not recursive.
bool SettingsState::change(const std::function<void(Settings&)>& change) {
    std::lock_guard lock(m_mutex);
    if (m_broken) return false;
    // A change that threw may have left the record half-changed.
    return platform::answered(
        [&] {
            change(m_settings);
            return true;
        },
        [&](const char*) {
            m_broken = true;
            return false;
        });
}

bool SettingsState::broken() const {
    std::lock_guard lock(m_mutex);
    return m_broken;
}

}  // namespace pindrel::settings
