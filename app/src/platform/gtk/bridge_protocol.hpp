#pragma once

#include <cstddef>
#include <string_view>

// Messages between the web process extension and the window that shows its page.
namespace pindrel::platform::gtk::bridge_protocol {

// Extension -> view: (command, arguments as JSON text, the calling document's URL as it was when
// its bridge was installed, main frame?, arguments left behind for their size?).
inline constexpr char invoke_message[] = "pindrel.invoke";
inline constexpr char invoke_signature[] = "(sssbb)";
// View -> extension: (resolved?, JSON text of the result or the rejection string).
inline constexpr char reply_message[] = "pindrel.reply";
inline constexpr char reply_signature[] = "(bs)";

// Extension -> view, no reply: a real click or right click (not a page's click()) in a
// document, its URL as for invoke_message.
inline constexpr char click_message[] = "pindrel.click";
inline constexpr char click_signature[] = "(s)";

// Arguments longer than this stay in the page: the call crosses without them, and the
// application answers it (who may call it comes first).
inline constexpr unsigned long max_arguments = 1UL << 20;

// No command is longer than a few dozen bytes: a longer name crosses as its first characters,
// and is refused by them.
inline constexpr std::size_t max_command_characters = 256;

// The first `max_command_characters` characters of `name` (UTF-8), never reading past its end.
constexpr std::string_view command_name_start(std::string_view name) {
    std::size_t end = 0;
    for (std::size_t characters = 0; characters < max_command_characters && end < name.size();
         ++characters) {
        ++end;
        while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
    }
    return name.substr(0, end);
}

}  // namespace pindrel::platform::gtk::bridge_protocol
