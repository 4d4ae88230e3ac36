#include "platform/window_keys.hpp"

#include <algorithm>
#include <array>

namespace pindrel::platform {
namespace {

// The steps browsers take, so that a page looks the same at the same step everywhere.
constexpr std::array zoom_steps{0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
static_assert(zoom_steps.front() == min_zoom && zoom_steps.back() == max_zoom);

// A level set elsewhere (a saved one, Ctrl+scroll on the way) may lie between two steps; within
// this of a step it is that step.
constexpr double tolerance = 0.001;

}  // namespace

WindowCommand command_for(const KeyPress& press) {
    const bool ctrl_only = press.ctrl && !press.alt;
    const bool alt_only = press.alt && !press.ctrl && !press.shift;
    switch (press.key) {
        // Ctrl+Plus usually needs Shift on the keyboard; Ctrl+Equal is the same key without it.
        case Key::plus:
        case Key::equal:
            return ctrl_only ? WindowCommand::zoom_in : WindowCommand::none;
        case Key::minus:
            return ctrl_only ? WindowCommand::zoom_out : WindowCommand::none;
        case Key::zero:
            return ctrl_only && !press.shift ? WindowCommand::zoom_reset : WindowCommand::none;
        case Key::r:
            if (!ctrl_only) return WindowCommand::none;
            return press.shift ? WindowCommand::reload_bypassing_cache : WindowCommand::reload;
        case Key::f5:
            if (press.alt) return WindowCommand::none;
            return press.ctrl || press.shift ? WindowCommand::reload_bypassing_cache
                                             : WindowCommand::reload;
        case Key::w:
            return ctrl_only && !press.shift ? WindowCommand::close : WindowCommand::none;
        case Key::q:
            return ctrl_only && !press.shift ? WindowCommand::quit : WindowCommand::none;
        case Key::p:
            return ctrl_only && !press.shift ? WindowCommand::print : WindowCommand::none;
        case Key::left:
            return alt_only ? WindowCommand::back : WindowCommand::none;
        case Key::right:
            return alt_only ? WindowCommand::forward : WindowCommand::none;
        case Key::other:
            break;
    }
    return WindowCommand::none;
}

double zoom_in(double level) {
    for (double step : zoom_steps)
        if (step > level + tolerance) return step;
    return max_zoom;
}

double zoom_out(double level) {
    for (auto it = zoom_steps.rbegin(); it != zoom_steps.rend(); ++it)
        if (*it < level - tolerance) return *it;
    return min_zoom;
}

bool history_entry_reachable(std::string_view local_origin, std::string_view entry_url) {
    return !entry_url.empty() && !entry_url.starts_with(local_origin);
}

}  // namespace pindrel::platform
