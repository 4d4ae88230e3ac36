#pragma once

// Messages between the web process extension and the window that shows its page.
namespace pindrel::platform::gtk::bridge_protocol {

// Extension -> view: (command, arguments as JSON text, the calling frame's URL, main frame?).
inline constexpr char invoke_message[] = "pindrel.invoke";
inline constexpr char invoke_signature[] = "(sssb)";
// View -> extension: (resolved?, JSON text of the result or the rejection string).
inline constexpr char reply_message[] = "pindrel.reply";
inline constexpr char reply_signature[] = "(bs)";

}  // namespace pindrel::platform::gtk::bridge_protocol
