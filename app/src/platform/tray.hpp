#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/page/badge.hpp"

namespace pindrel::platform {

struct TrayMenuEntry {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
    bool separator = false;
};

enum class TrayEventKind { click, double_click };
enum class MouseButton { left, right, middle };

// One mouse action on the icon, as the tray service reports it: a click once its button is up.
struct TrayIconEvent {
    TrayEventKind kind;
    MouseButton button = MouseButton::left;
    // What the desktop gave the click to bring a window to the front with (see
    // Window::focus), or "".
    std::string activation_token{};
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuEntry> menu;
    // Main thread. The id of the chosen entry.
    std::function<void(const std::string& id)> on_menu;
    // Main thread.
    std::function<void(const TrayIconEvent&)> on_icon;
    // Main thread: a tray host appeared (true) or the last one went (false); see
    // TrayIcon::hosted.
    std::function<void(bool hosted)> on_hosted{};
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
    // Whether the desktop shows the icon: false on a desktop with no notification area (GNOME
    // without an extension for one), where a window hidden to the tray could never come back.
    // True until the desktop has said otherwise. Main thread.
    virtual bool hosted() const = 0;
};

}  // namespace pindrel::platform
