#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/permissions/permission_registry.hpp"

namespace pindrel::platform {

// One call of window.pindrel.invoke(command, args) from a page, attributed by the engine.
struct Invocation {
    std::string command;
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    Caller caller;
};

// What the page's promise settles with: a JSON value, or a plain string it is rejected with.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

}  // namespace pindrel::platform
