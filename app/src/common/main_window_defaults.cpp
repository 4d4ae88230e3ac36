/*
 * Builds the packaged description of the main window, which window_state.cpp falls back on when
 * the application's context lists no window with the main label.
 */
#include "common/main_window_defaults.hpp"

#include <string>

#include "common/build_config.hpp"

namespace pindrel {

platform::WindowSpec main_window_spec() {
    return {
        .label = std::string(main_window_label),
        .title = build_config::product_name,
        .url = "index.html",
        .inner_size = {1280, 820},
        .min_inner_size = {900, 600},
        .centered = true,
        .visible = true,
        .resizable = true,
        .focus = true,
    };
}

}  // namespace pindrel
