#pragma once

#include <string_view>

#include "platform/context.hpp"

namespace pindrel {

std::string_view content_type_for(std::string_view path);

// Identity, main window, pages, icons, permission sets and update settings, from what was
// compiled in. Fails when a packaged permission set does not parse.
platform::Result<platform::Context> make_packaged_context();

}  // namespace pindrel
