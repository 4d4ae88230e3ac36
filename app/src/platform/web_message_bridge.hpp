#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bridge.hpp"

namespace pindrel::platform {

// The page bridge where the engine carries only strings between a page and the application
// (WebView2's web messages): the call that page_scripts::web_message_bridge posts, and the answer
// posted back.

struct WebMessageCall {
    std::uint64_t id = 0;
    std::string command;
    std::string arguments;  // the page's JSON text, parsed only once the caller may call
    bool oversized = false;
};

// A message as a page posted it. Nothing for anything but a well-formed call: a page may post
// whatever it likes.
std::optional<WebMessageCall> read_web_message_call(std::string_view message);

// The JSON posted back to settle call `id` with `result`.
std::string web_message_answer(std::uint64_t id, const CommandResult& result);

}  // namespace pindrel::platform
