#pragma once

#include <string_view>

#include "platform/window.hpp"

namespace pindrel {

inline constexpr std::string_view main_window_label = "main";

// The main window as packaged: label main, "Pindrel", index.html, 1280 x 820, centred.
platform::WindowSpec main_window_spec();

}  // namespace pindrel
