#pragma once

namespace pindrel::platform::win32 {

// The application icon (the executable's icon group 32512) at the system's icon size, or
// 32 x 32 when the system reports none: the default window icon, which the tray uses too. Shared
// by the system: never destroyed. Null when the executable has no such icon.
void* application_icon();  // HICON

}  // namespace pindrel::platform::win32
