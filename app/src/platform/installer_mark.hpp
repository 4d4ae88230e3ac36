#pragma once

#include <string>

namespace pindrel::platform {

// The installer a packaged copy of the program came in, as the packaging step marked it in the
// executable's own bytes (tools/mark_installer.py): "nsis" or "msi", and "unknown" for the
// executable as the compiler made it. The update feed may offer each kind its own package.
std::string installer_kind();

}  // namespace pindrel::platform
