#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace pindrel {

// The kinds of notice, each with a switch of its own among the settings.
enum class NoticeKind { messages, calls, updates, app };

// "messages", "calls" and "updates" exactly; any other text is an app notice.
NoticeKind notice_kind_from(std::string_view kind);

// Shows a native notice when the master switch and the kind's own switch are on. Errors of the
// notification service are dropped. Any thread.
void show_notice(const platform::AppHandle& app, NoticeKind kind, const std::string& title,
                 const std::string& body);
// The same, with what a click on the notice does (on the notification service's thread).
void show_notice(const platform::AppHandle& app, NoticeKind kind, const std::string& title,
                 const std::string& body,
                 std::function<void(const std::string& activation_token)> on_click);

}  // namespace pindrel
