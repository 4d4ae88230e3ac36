#pragma once

#include <string>
#include <vector>

#include "platform/autostart.hpp"

namespace pindrel::platform::win32 {

struct RegistryAutostartSetup {
    std::wstring entry_name;    // the product name
    std::wstring program_path;  // the running executable, in full
    std::vector<std::wstring> arguments;
};

// The Run value's data: the program path in double quotes, then each argument after one space.
// Unquoted, a path with spaces ("C:\Program Files\...") lets Windows try "C:\Program.exe" first.
std::wstring run_command(const RegistryAutostartSetup& setup);

// Start at login as the value `entry_name` under SOFTWARE\Microsoft\Windows\CurrentVersion\Run:
// machine-wide where this process may write there, per-user otherwise; with the start-up
// manager's approval mark beside it wherever Windows keeps those marks (never created here).
// Errors carry the system's code and its own description of the failed registry call.
class RegistryAutostart final : public Autostart {
  public:
    explicit RegistryAutostart(RegistryAutostartSetup setup) : m_setup(std::move(setup)) {}

    Result<void> enable() override;
    Result<void> disable() override;
    Result<bool> is_enabled() override;

  private:
    RegistryAutostartSetup m_setup;
};

}  // namespace pindrel::platform::win32
