#pragma once

#include <functional>
#include <mutex>

#include "settings/settings.hpp"

namespace pindrel::settings {

// The process-wide holder of the current Settings. If a change fails part-way while it holds
// the lock, the record may be half-changed: the lock counts as broken for the rest of the run,
// readers get the defaults and further changes are skipped.
class SettingsState {
  public:
    explicit SettingsState(Settings initial = {}) : m_settings(initial) {}

    // A copy of the current record; the defaults once the lock is broken.
    Settings snapshot() const;

    // Runs `change` on the record under the lock (the caller saves the file from inside it, so
    // two changes never interleave their writes). Answers false, without running it, when the
    // lock is broken; an exception escaping `change` breaks the lock and answers false.
    bool change(const std::function<void(Settings&)>& change);

    bool broken() const;

  private:
    mutable std::mutex m_mutex;
    Settings m_settings;
    bool m_broken = false;
};

}  // namespace pindrel::settings
