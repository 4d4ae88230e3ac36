/*
 * Keeps the tray's entries in one vector behind a mutex and runs lookups, clicks and edits by
 * entry number. An id is first turned into its number, and everything after that works on the
 * number. Clicks and edits check and copy what they need under the lock, then call the chosen or
 * change callback with the lock released, so a callback may call back into the menu.
 */
#include "platform/tray_menu.hpp"

#include <utility>

namespace pindrel::platform {
namespace {

// Stores the entry's number, not a reference into the vector, so each call goes through the menu's
// own range check and lock.
class Handle : public TrayMenuItem {
  public:
    Handle(std::shared_ptr<TrayMenu> menu, int number)
        : m_menu(std::move(menu)), m_number(number) {}
    Result<void> set_text(const std::string& text) override {
        return m_menu->set_text(m_number, text);
    }
    Result<void> set_enabled(bool enabled) override {
        return m_menu->set_enabled(m_number, enabled);
    }

  private:
    std::shared_ptr<TrayMenu> m_menu;
    int m_number;
};

}  // namespace

TrayMenu::TrayMenu(std::vector<TrayMenuEntry> entries, OnChosen on_chosen)
    : m_on_chosen(std::move(on_chosen)), m_entries(std::move(entries)) {}

std::shared_ptr<TrayMenu> TrayMenu::create(std::vector<TrayMenuEntry> entries, OnChosen on_chosen) {
    // The constructor is private, so make_shared cannot reach it. The menu must be owned by a
    // shared_ptr before item or click runs, since both call shared_from_this.
    return std::shared_ptr<TrayMenu>(new TrayMenu(std::move(entries), std::move(on_chosen)));
}

std::vector<TrayMenu::Entry> TrayMenu::entries() const {
    std::lock_guard lock(m_mutex);
    std::vector<Entry> result;
    result.reserve(m_entries.size());
    int number = 0;
    for (const auto& entry : m_entries) result.push_back({++number, entry});
    return result;
}

std::optional<TrayMenu::Entry> TrayMenu::entry(int number) const {
    std::lock_guard lock(m_mutex);
    // With three entries, 0 and 4 give nothing and 3 reads index 2.
    if (number < 1 || static_cast<std::size_t>(number) > m_entries.size()) return std::nullopt;
    return Entry{number, m_entries[static_cast<std::size_t>(number - 1)]};
}

std::optional<int> TrayMenu::number_of(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    int number = 0;
    for (const auto& entry : m_entries) {
        ++number;
        // Separators are passed over but still counted. If two entries share an id, the first one
        // wins.
        if (!entry.separator && entry.id == id) return number;
    }
    return std::nullopt;
}

std::shared_ptr<TrayMenuItem> TrayMenu::item(std::string_view id) {
    auto number = number_of(id);
    if (!number) return nullptr;
    return std::make_shared<Handle>(shared_from_this(), *number);
}

bool TrayMenu::click(int number) {
    // A copy taken under the lock, so the id handed to the handler stays valid even if another
    // thread edits the entry meanwhile.
    const auto clicked = entry(number);
    if (!clicked || clicked->entry.separator || !clicked->entry.enabled) return false;
    // The handler may end the tray, and with it the last other owner of this menu.
    const auto keep = shared_from_this();
    if (m_on_chosen) m_on_chosen(clicked->entry.id);
    return true;
}

bool TrayMenu::click(std::string_view id) {
    auto number = number_of(id);
    return number && click(*number);
}

template <class Edit>
Result<void> TrayMenu::change(int number, Edit edit) {
    OnChange listener;
    {
        std::lock_guard lock(m_mutex);
        if (number < 1 || static_cast<std::size_t>(number) > m_entries.size())
            return fail("the tray menu has no entry " + std::to_string(number));
        auto& entry = m_entries[static_cast<std::size_t>(number - 1)];
        if (entry.separator) return fail("a separator in the tray menu does not change");
        if (!edit(entry)) return {};  // as it was: nothing for the backend to show
        // Copied while the lock is held, because on_change may replace the listener from another
        // thread.
        listener = m_on_change;
    }
    // Outside the lock: the listener may read the menu.
    if (listener) listener(number);
    return {};
}

Result<void> TrayMenu::set_text(int number, std::string text) {
    return change(number, [&](TrayMenuEntry& entry) {
        if (entry.text == text) return false;
        entry.text = std::move(text);
        return true;
    });
}

Result<void> TrayMenu::set_enabled(int number, bool enabled) {
    return change(number, [&](TrayMenuEntry& entry) {
        // exchange stores the new state and returns the old one, so setting true over true reports
        // no change and the listener stays quiet.
        return std::exchange(entry.enabled, enabled) != enabled;
    });
}

void TrayMenu::on_change(OnChange listener) {
    std::lock_guard lock(m_mutex);
    m_on_change = std::move(listener);
}

}  // namespace pindrel::platform
