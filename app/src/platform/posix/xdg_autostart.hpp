#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/autostart.hpp"

namespace pindrel::platform {

// What the autostart entry is and where the desktop looks for it. The caller resolves the
// folders, so nothing here reads the environment.
struct XdgAutostartSetup {
    std::filesystem::path config_home;               // $XDG_CONFIG_HOME
    std::vector<std::filesystem::path> config_dirs;  // $XDG_CONFIG_DIRS, most important first
    std::string identifier;                          // the entry is <identifier>.desktop
    std::string product_name;
    std::filesystem::path executable;  // absolute
    std::vector<std::string> arguments;
};

// Start at login as an XDG autostart entry, <config_home>/autostart/<identifier>.desktop. That
// entry overrides a system-wide one of the same name in <config_dirs>/autostart, so turning
// start at login off where such an entry would still start the program leaves a hidden entry
// in its place.
class XdgAutostart final : public Autostart {
  public:
    explicit XdgAutostart(XdgAutostartSetup setup);

    Result<void> enable() override;
    Result<void> disable() override;
    Result<bool> is_enabled() override;

  private:
    Result<void> write_entry(bool hidden) const;
    Result<bool> system_entry_starts() const;

    XdgAutostartSetup m_setup;
    std::filesystem::path m_entry;
};

}  // namespace pindrel::platform
