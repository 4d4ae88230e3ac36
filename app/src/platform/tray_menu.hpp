#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"

namespace pindrel::platform {

// The tray's menu as every tray backend shows it: the entries with their live text and state,
// and the one rule for what a click on an entry means, so that no backend accepts a click
// another refuses. Text and state change from any thread; the backend hears of each change and
// shows it on its main thread.
class TrayMenu : public std::enable_shared_from_this<TrayMenu> {
  public:
    // An entry with its number, which stays the same for the menu's life: 1 for the first entry
    // and on in menu order. 0 is never an entry; dbusmenu uses it for the menu itself.
    struct Entry {
        int number = 0;
        TrayMenuEntry entry;
    };
    using OnChosen = std::function<void(const std::string& id)>;
    using OnChange = std::function<void(int number)>;

    // `on_chosen` hears the id of each entry a click chooses, on the thread that clicked.
    static std::shared_ptr<TrayMenu> create(std::vector<TrayMenuEntry> entries, OnChosen on_chosen);

    // Any thread: the entries as they are now.
    std::vector<Entry> entries() const;
    std::optional<Entry> entry(int number) const;
    // Any thread: the handle of the entry with this id; nothing for an unknown id or a
    // separator. The handle keeps the menu alive.
    std::shared_ptr<TrayMenuItem> item(std::string_view id);

    // Main thread. A click on the entry `number` chooses it when the entry exists, is no
    // separator and is enabled: on_chosen gets its id. Answers whether it did.
    bool click(int number);
    // The same for the entry with this id.
    bool click(std::string_view id);

    // Any thread. A separator or an unknown number has no text or state to change.
    Result<void> set_text(int number, std::string text);
    Result<void> set_enabled(int number, bool enabled);

    // Any thread. `listener` hears the number of each entry whose text or state changed, on
    // the thread that changed it, after the change is made. A later listener replaces it.
    void on_change(OnChange listener);

  private:
    TrayMenu(std::vector<TrayMenuEntry> entries, OnChosen on_chosen);
    std::optional<int> number_of(std::string_view id) const;
    template <class Edit>
    Result<void> change(int number, Edit edit);

    const OnChosen m_on_chosen;
    mutable std::mutex m_mutex;
    std::vector<TrayMenuEntry> m_entries;  // m_mutex; entry n is at n - 1
    OnChange m_on_change;                  // m_mutex
};

}  // namespace pindrel::platform
