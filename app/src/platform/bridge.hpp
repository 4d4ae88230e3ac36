#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/permissions/permission_registry.hpp"

namespace pindrel::platform {

// What the engine reports about the page behind a call or a request, and nothing the page says
// about itself. The shell alone decides from these facts who that is (attribute_call).
struct PageFacts {
    std::string window;  // label of the window it arrived in
    // The address of the document that made the call, recorded when that document's bridge was
    // installed (a leaving page's unload handlers still carry their own address).
    std::string document_url;
    bool main_frame = true;
    // The page the window's main frame has committed to; empty before the first commit.
    std::string committed_url;
    // A main-frame load away from the committed page is under way: the page is leaving.
    bool leaving = false;
};

// One call of window.pindrel.invoke(command, args) as it arrives: the arguments are still the
// page's JSON text, parsed only once the caller holds the command.
struct PageCall {
    std::string command;
    std::string arguments;
    PageFacts from;
    // The engine did not carry arguments over the size limit across at all.
    bool oversized = false;
};

// Calls whose arguments are longer than this are refused without being parsed.
inline constexpr std::size_t max_call_arguments = 1 << 20;

// One call of window.pindrel.invoke(command, args) from a page, attributed by the engine.
struct Invocation {
    std::string command;
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    Caller caller;
};

// What the page's promise settles with: a JSON value, or a plain string it is rejected with.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

}  // namespace pindrel::platform
