#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace pindrel::platform::win32 {

// UTF-8 to UTF-16 and back, as Windows' own calls take and give text. Invalid sequences become
// U+FFFD, as the system's converters make them.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's own description of a Win32 error code, without its trailing line break.
std::string system_message(unsigned long code);
// The description `module`'s message table gives `code` (as for WinHTTP's own codes), else the
// system's; nothing where neither has one.
std::optional<std::string> module_message(unsigned long code, void* module /* HMODULE */);

// An error carrying the system's code and its description.
std::unexpected<Error> system_error(unsigned long code);

}  // namespace pindrel::platform::win32
