#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/notifier.hpp"
#include "platform/tray.hpp"
#include "platform/tray_menu.hpp"
#include "platform/win32/icon_pixels.hpp"

namespace pindrel::platform::win32 {

// The icon in the notification area (Shell_NotifyIconW, version 4) with its menu, and notices
// shown as its balloons. A release of the left button over the icon is reported (and opens the
// menu), a release of the right button opens the menu; a click on a balloon is that notice's
// click. Main thread; the menu's text and state may change from any thread and show the next
// time it opens.
class ShellTray final : public TrayIcon, public Notifier {
  public:
    static Result<std::shared_ptr<ShellTray>> create(const TraySpec& spec, void* icon /* HICON */);
    ~ShellTray() override;

    std::shared_ptr<TrayMenuItem> item(std::string_view id) override { return m_menu->item(id); }
    // The icon drawn with the badge, and the tooltip saying it. Main thread.
    Result<void> set_badge(const BadgeState& badge) override;
    // The taskbar always has a notification area; when Explorer starts again the icon is
    // added again.
    bool hosted() const override { return true; }
    // A balloon on the icon, title and text; its click calls on_click. Main thread.
    Result<void> show(const Notice& notice) override;

    // Window procedure of the icon's hidden window.
    static std::intptr_t receive(void* window, unsigned message, std::uintptr_t wparam,
                                 std::intptr_t lparam) noexcept;

  private:
    ShellTray() = default;
    void handle(unsigned event, int x, int y);
    void open_menu(int x, int y);

    std::shared_ptr<TrayMenu> m_menu;
    std::function<void(const TrayIconEvent&)> m_on_icon;
    std::function<void(const std::string&)> m_on_balloon_click;
    std::wstring m_class;
    std::string m_tooltip;
    void* m_icon = nullptr;   // HICON, the application's: shared, never destroyed
    OwnedIcon m_badged_icon;  // drawn with the badge
    BadgeState m_badge;
    void* m_window = nullptr;  // HWND
    bool m_added = false;
};

}  // namespace pindrel::platform::win32
