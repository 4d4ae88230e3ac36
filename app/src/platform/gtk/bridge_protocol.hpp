#pragma once

// Messages between the web process extension and the window that shows its page.
namespace pindrel::platform::gtk::bridge_protocol {

// Extension -> view: (command, arguments as JSON text, the calling document's URL as it was when
// its bridge was installed, main frame?, arguments left behind for their size?).
inline constexpr char invoke_message[] = "pindrel.invoke";
inline constexpr char invoke_signature[] = "(sssbb)";
// View -> extension: (resolved?, JSON text of the result or the rejection string).
inline constexpr char reply_message[] = "pindrel.reply";
inline constexpr char reply_signature[] = "(bs)";

// Arguments longer than this stay in the page: the call crosses without them, and the
// application answers it (who may call it comes first).
inline constexpr unsigned long max_arguments = 1UL << 20;

}  // namespace pindrel::platform::gtk::bridge_protocol
