#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/badge.hpp"
#include "platform/error.hpp"

namespace pindrel::platform {

struct TrayMenuEntry {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
    bool separator = false;
};

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

// One mouse action on the icon, as the tray service reports it.
struct TrayIconEvent {
    TrayEventKind kind;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuEntry> menu;
    // Main thread. The id of the chosen entry.
    std::function<void(const std::string& id)> on_menu;
    // Main thread.
    std::function<void(const TrayIconEvent&)> on_icon;
};

// A menu entry whose text and state change while the menu exists. Any thread.
class TrayMenuItem {
  public:
    virtual ~TrayMenuItem() = default;
    virtual Result<void> set_text(const std::string& text) = 0;
    virtual Result<void> set_enabled(bool enabled) = 0;
};

// The icon in the notification area, there for as long as this object lives.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    // The entry with this id; nothing for an unknown id or a separator.
    virtual std::shared_ptr<TrayMenuItem> item(std::string_view id) = 0;
    // Draws the workspace's unread badge on the icon, says it in the tooltip and, where the
    // desktop has one, on the launcher. Main thread.
    virtual Result<void> set_badge(const BadgeState& badge) = 0;
};

}  // namespace pindrel::platform
