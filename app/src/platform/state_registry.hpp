#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/log.hpp"

namespace pindrel::platform {

// Application-wide shared values, one per type, registered once and kept until the process ends.
// Reachable from any thread; each value carries its own synchronisation.
class StateRegistry {
  public:
    StateRegistry() = default;
    StateRegistry(const StateRegistry&) = delete;
    StateRegistry& operator=(const StateRegistry&) = delete;
    // Values go in the reverse order of their registration, so a value may use those registered
    // before it (a task's thread, say, waits on shared state) until it is gone itself.
    ~StateRegistry() {
        m_values.clear();
        while (!m_order.empty()) m_order.pop_back();
    }

    // Registers `value` unless a value of type T is already registered; answers whether it did.
    template <class T, class... Args>
    bool manage(Args&&... args) {
        std::lock_guard lock(m_mutex);
        auto [it, inserted] = m_values.try_emplace(std::type_index(typeid(T)));
        if (inserted) {
            it->second = std::make_shared<T>(std::forward<Args>(args)...);
            m_order.push_back(it->second);
        }
        return inserted;
    }

    template <class T>
    bool has() const {
        std::lock_guard lock(m_mutex);
        return m_values.contains(std::type_index(typeid(T)));
    }

    // Looking up a type that was never registered is a programming error.
    template <class T>
    T& get() const {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end()) {
            log_line(std::string("state not managed for type ") + typeid(T).name());
            std::abort();
        }
        return *static_cast<T*>(it->second.get());
    }

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
    std::vector<std::shared_ptr<void>> m_order;
};

}  // namespace pindrel::platform
