#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/program_start.hpp"
#include "updater/feed.hpp"

namespace pindrel::updater {

// What a package is, told by its first bytes alone.
enum class PackageKind {
    windows_executable,  // "MZ": the maker's executable installer
    windows_installer,   // an MSI (compound file) package, installed through msiexec
    zip,                 // an archive with the installer inside
    elf_executable,      // Linux: an executable installer
    script,              // Linux: an executable "#!" installer
    unsupported,
};
PackageKind package_kind(std::span<const std::uint8_t> bytes);

// The update installs with the installer's progress shown and no question asked (passive);
// quiet shows nothing (the installer's own tests).
enum class InstallerMode { passive, quiet };

// The executable installer's arguments: the mode's ("/P" or "/S"), "/UPDATE", then with
// relaunch "/R", "/ARGS" and the running instance's own arguments.
std::vector<std::string> executable_installer_arguments(
    InstallerMode mode, bool relaunch, const std::vector<std::string>& app_arguments);

// msiexec's program and arguments for `installer`, with the parameter string msiexec reads:
// "/i", the file, the mode's argument, "/promptrestart", and with relaunch
// AUTOLAUNCHAPP=True and LAUNCHAPPARGS="…" holding the running instance's arguments.
platform::ProgramStart msiexec_start(const std::filesystem::path& installer, InstallerMode mode,
                                     bool relaunch, const std::vector<std::string>& app_arguments,
                                     const std::optional<std::string>& system_root);

struct InstallRequest {
    UpdateDescription update;
    std::span<const std::uint8_t> package;
    std::string public_key;                  // Base64 of the minisign public key file
    std::string package_name;                // "Pindrel"
    std::vector<std::string> app_arguments;  // without the program path
    InstallerMode mode = InstallerMode::passive;
    bool relaunch = true;
    bool windows = false;  // the Windows kinds run here; otherwise the Linux ones do
    std::filesystem::path temp_folder;
    std::optional<std::string> system_root;  // %SYSTEMROOT%
};

// Verifies the package again, writes it (or unpacks it) into a new private folder in the
// temporary folder, and answers the installer to start (its scratch folder is that folder).
// Nothing is written for a package that fails its signature or is of no kind this system runs;
// on any later failure the folder is removed again.
platform::Result<platform::ProgramStart> prepare_install(const InstallRequest& request);

}  // namespace pindrel::updater
