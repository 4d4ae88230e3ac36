/*
 * Makes the tray icon with its menu, routes its events to the window, settings and update code,
 * and limits how often the unread badge is redrawn. The tray callbacks hold the application weakly
 * and do nothing once it is gone. A badge is drawn at once if the last draw is long enough ago;
 * otherwise the newest one waits for a single timer that draws it. The badge state has no lock and
 * the timer uses it on the main thread, so badge changes must arrive there too.
 */
#include "assembly/tray_icon.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "assembly/main_window.hpp"
#include "common/clock.hpp"
#include "settings/settings_commands.hpp"
#include "updater/update_task.hpp"

namespace pindrel {

platform::Result<std::shared_ptr<platform::TrayMenuItem>> build_tray(
    const platform::AppHandle& app) {
    platform::TraySpec spec{
        .id = "main",
        .tooltip = "Pindrel",
        .menu =
            {
                {.id = "open", .text = "Open Pindrel"},
                {.id = "settings", .text = "Settings\u2026"},
                {.id = "update", .text = "Check for updates"},
                {.id = "", .text = "", .enabled = true, .separator = true},
                {.id = "quit", .text = "Quit Pindrel"},
            },
        .on_menu =
            [weak = app.weak()](const std::string& id) {
                if (auto live = weak.lock()) on_tray_menu(*live, id);
            },
        .on_icon =
            [weak = app.weak()](const platform::TrayIconEvent& event) {
                if (auto live = weak.lock()) on_tray_icon(*live, event);
            },
        .on_hosted =
            [weak = app.weak()](bool hosted) {
                if (auto live = weak.lock()) on_tray_hosted(*live, hosted);
            },
    };
    auto icon = app.create_tray(spec);
    if (!icon) return std::unexpected(icon.error());
    auto update = (*icon)->item("update");
    if (!update) return platform::fail("the tray menu has no update item");
    // Stored only once the icon and its update item are both there; after a failure the other code
    // finds no TrayState and acts as if there were no tray.
    app.manage<TrayState>(TrayState{*icon});
    return update;
}

namespace {

// The badge drawn last and when, and the newest one still waiting for its turn.
struct BadgeRedraws {
    // Empty until the first draw. A timer is only set after a draw, so the functions below may
    // dereference this without a check.
    std::optional<Clock::time_point> last;
    // Each newer badge overwrites this one, so those in between are not drawn.
    std::optional<platform::BadgeState> waiting;
    // True from setting the timer until it fires, which keeps it to one timer at a time.
    bool scheduled = false;
};

void draw_badge(const platform::AppHandle& app, const platform::BadgeState& badge) {
    // Before setup has made the tray there is nothing to draw on.
    if (app.has_state<TrayState>()) (void)app.state<TrayState>().icon->set_badge(badge);
    // Drawn on the window whether or not there is a tray, and even if the tray's own drawing
    // failed.
    if (auto main = app.window(main_window_label)) (void)main->show_badge(badge);
}

void draw_waiting_badge(const platform::AppHandle& app);

void schedule_badge(const platform::AppHandle& app, BadgeRedraws& redraws, const Clock& clock) {
    redraws.scheduled = true;
    // Rounded up so that the timer does not fire early: 100.4 ms after the last draw, 149.6 ms
    // remain and the delay is 150 ms. The lower bound of zero covers a turn that has already come.
    const auto delay = std::max(std::chrono::milliseconds(0),
                                std::chrono::ceil<std::chrono::milliseconds>(
                                    *redraws.last + badge_redraw_interval - clock.now()));
    app.run_on_main_after(delay, [weak = app.weak()] {
        if (auto live = weak.lock()) draw_waiting_badge(*live);
    });
}

void draw_waiting_badge(const platform::AppHandle& app) {
    auto& redraws = app.state<BadgeRedraws>();
    const auto& clock = *app.state<AppClock>().clock;
    redraws.scheduled = false;
    if (!redraws.waiting) return;
    // If the timer still fires before the interval is over by this clock, the badge stays waiting
    // and the rest of the time is scheduled.
    if (clock.now() < *redraws.last + badge_redraw_interval) {
        schedule_badge(app, redraws, clock);
        return;
    }
    const platform::BadgeState badge = *std::exchange(redraws.waiting, std::nullopt);
    redraws.last = clock.now();
    draw_badge(app, badge);
}

}  // namespace

void on_badge_changed(const platform::AppHandle& app, const std::string& window,
                      const platform::BadgeState& badge) {
    if (window != main_window_label) return;
    // A page may change its title or badge thousands of times a second; the desktop redraws the
    // icon each time. The newest badge is drawn, at most four times a second.
    if (!app.has_state<AppClock>()) app.manage<AppClock>(AppClock{std::make_shared<SteadyClock>()});
    app.manage<BadgeRedraws>();
    auto& redraws = app.state<BadgeRedraws>();
    const auto& clock = *app.state<AppClock>().clock;
    const auto now = clock.now();
    // With badges at 0, 50 and 120 ms, the first is drawn at once, the second sets a timer for the
    // remaining 200 ms, and the third replaces the second and is drawn at about 250 ms. While a
    // timer is pending even a late badge goes through it.
    if (!redraws.scheduled && (!redraws.last || now - *redraws.last >= badge_redraw_interval)) {
        redraws.waiting.reset();
        redraws.last = now;
        draw_badge(app, badge);
        return;
    }
    redraws.waiting = badge;
    if (!redraws.scheduled) schedule_badge(app, redraws, clock);
}

// The ids are those given to the menu in build_tray and must change together with them; an id not
// listed here does nothing.
void on_tray_menu(const platform::AppHandle& app, const std::string& id) {
    if (id == "open") {
        show_main_window(app);
    } else if (id == "settings") {
        settings::open_settings_window(app);
    } else if (id == "update") {
        updater::check_or_install(app);
    } else if (id == "quit") {
        app.exit(0);
    }
}

void on_tray_icon(const platform::AppHandle& app, const platform::TrayIconEvent& event) {
    if (event.kind == platform::TrayEventKind::click && event.button == platform::MouseButton::left)
        show_main_window(app, event.activation_token);
}

}  // namespace pindrel
