#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace pindrel::platform {

// What a desktop that labels the click on a notice shows for it.
inline constexpr std::string_view notice_click_label = "Open";

struct Notice {
    std::string title;
    std::string body;
    // Called when the user clicks the notice; on whatever thread the service answers on.
    std::function<void()> on_click;
};

// The desktop's notification service (freedesktop notifications, Windows toasts). Any thread.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual Result<void> show(const Notice& notice) = 0;
};

}  // namespace pindrel::platform
