/*
 * Turns a kind given as text into a NoticeKind and lets a notice through to the desktop only when
 * the settings allow it.
 */
#include "settings/notice_switches.hpp"

#include "settings/settings_state.hpp"

namespace pindrel {

NoticeKind notice_kind_from(std::string_view kind) {
    if (kind == "messages") return NoticeKind::messages;
    if (kind == "calls") return NoticeKind::calls;
    if (kind == "updates") return NoticeKind::updates;
    return NoticeKind::app;
}

void show_notice(const platform::AppHandle& app, NoticeKind kind, const std::string& title,
                 const std::string& body) {
    // The empty function stands for a notice without a click action.
    show_notice(app, kind, title, body, {});
}

void show_notice(const platform::AppHandle& app, NoticeKind kind, const std::string& title,
                 const std::string& body,
                 std::function<void(const std::string& activation_token)> on_click) {
    // One snapshot serves both checks below, so they judge the same record even if another thread
    // changes a setting meanwhile.
    const settings::Settings switches = app.state<settings::SettingsState>().snapshot();
    if (!switches.notifications) return;
    // With notifications on and notify_calls off, a calls notice stops here while a messages
    // notice can still pass.
    const bool allowed = kind == NoticeKind::messages  ? switches.notify_messages
                         : kind == NoticeKind::calls   ? switches.notify_calls
                         : kind == NoticeKind::updates ? switches.notify_updates
                                                       : switches.notify_app;
    if (!allowed) return;
    if (auto* notifier = app.notifier()) (void)notifier->show({title, body, std::move(on_click)});
}

}  // namespace pindrel
