#pragma once

#include <atomic>
#include <cstdint>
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
    // Called when the user clicks the notice, with the activation token the notification
    // service gave the click (empty where it gives none); on whatever thread the service
    // answers on.
    std::function<void(const std::string& activation_token)> on_click;
    // Names the notice for withdraw() (next_notice_tag()); 0 for a notice never taken back.
    std::uint64_t tag = 0;
};

// A tag no other notice of this process has.
inline std::uint64_t next_notice_tag() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// The desktop's notification service (freedesktop notifications, Windows toasts). Any thread.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual Result<void> show(const Notice& notice) = 0;
    // Takes the notice shown with `tag` off the desktop, or keeps it from being shown; nothing
    // once it is gone. Where the desktop cannot take one back (a tray balloon, which goes by
    // itself), nothing.
    virtual void withdraw(std::uint64_t tag) { (void)tag; }
};

}  // namespace pindrel::platform
