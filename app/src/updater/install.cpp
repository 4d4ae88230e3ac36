/*
 * Turns a downloaded package into an installer that is ready to start, without starting it.
 * prepare_install drives the rest: it verifies the signature over the package bytes, compares the
 * signed identity with the offered update, tells the package kind from its first bytes, and only
 * then touches the temporary folder. The installer is then written out or unpacked, and the
 * arguments for its kind are put together. The package is a span that the request does not own, so
 * its bytes must stay alive and unchanged until the call returns.
 */
#include "updater/install.hpp"

#include <algorithm>
#include <array>

#include "platform/files.hpp"
#include "updater/minisign.hpp"
#include "updater/release_identity.hpp"
#include "updater/zip_unpack.hpp"

namespace pindrel::updater {
namespace {

// Scratch folders are named <product>-<version>-updater-<six letters and digits>.
constexpr std::string_view updater_infix = "-updater-";

// <product>-<version>-updater-, the version starting with a digit: not another product whose
// name begins with this one's ("Pindrel-Nightly-3.0-updater-").
bool is_scratch_prefix(std::string_view prefix, std::string_view product) {
    if (!prefix.starts_with(product) || !prefix.ends_with(updater_infix)) return false;
    // "Pindrel-1.2.3-updater-" is cut down to "-1.2.3" and passes; "Pindrel-Nightly-3.0-updater-"
    // leaves "-Nightly-3.0", whose second character is no digit.
    prefix.remove_prefix(product.size());
    prefix.remove_suffix(updater_infix.size());
    // The size test comes first so that prefix[1] exists; the shortest rest accepted is a dash and
    // one digit.
    if (prefix.size() < 2 || prefix[0] != '-' || prefix[1] < '0' || prefix[1] > '9') return false;
    return prefix.substr(1).find_first_not_of(
               "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz.+-") ==
           std::string_view::npos;
}

using platform::fail;
using platform::ProgramStart;
using platform::Result;

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> head) {
    // The size test keeps std::equal inside the package: one shorter than the head simply does not
    // match, so an empty package ends up unsupported.
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

// A zip answers false on either system. prepare_install therefore lets zips past on its own, and a
// zip found inside an archive is not taken for an installer.
bool runs_here(PackageKind kind, bool windows) {
    if (windows)
        return kind == PackageKind::windows_executable || kind == PackageKind::windows_installer;
    return kind == PackageKind::elf_executable || kind == PackageKind::script;
}

// Property values on msiexec's command line are quoted with inner quotes doubled.
std::string msi_property_value(std::string_view value) {
    std::string out;
    for (const char c : value) {
        // Only the inner quotes are handled here; msiexec_start adds the outer pair.
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

Result<ProgramStart> start_for(PackageKind kind, const std::filesystem::path& installer,
                               const InstallRequest& request) {
    // An MSI is not a program itself: msiexec is started with the file as an argument. The other
    // kinds are started directly and share one set of arguments.
    if (kind == PackageKind::windows_installer)
        return msiexec_start(installer, request.mode, request.relaunch, request.app_arguments,
                             request.system_root);
    ProgramStart start{
        installer,
        executable_installer_arguments(request.mode, request.relaunch, request.app_arguments),
        {},
        {}};
    // Derived from start.arguments, so it has to be rebuilt if they change after this point.
    start.windows_parameters = platform::windows_command_line(start.arguments);
    return start;
}

// Writes into `folder` and may leave part of its work there on an error; prepare_install removes
// the folder in that case.
Result<ProgramStart> write_installer(PackageKind kind, const std::filesystem::path& folder,
                                     const std::string& stem, const InstallRequest& request) {
    if (kind == PackageKind::zip) {
        auto files = unpack_zip(request.package, folder);
        if (!files) return std::unexpected(files.error());
        // Points into *files, which outlives its use in this block.
        const UnpackedFile* installer = nullptr;
        // Files are judged by their first bytes, not their names, so a text file or an installer
        // for the other system is passed over. Exactly one must remain: with two, the order inside
        // the archive would otherwise decide which one runs.
        for (const auto& file : *files) {
            if (!runs_here(package_kind(file.head), request.windows)) continue;
            if (installer) return fail("the archive holds more than one installer");
            installer = &file;
        }
        if (!installer) return fail("the archive holds no installer");
        return start_for(package_kind(installer->head), installer->path, request);
    }
    // The kind was told from the bytes, but Windows goes by the extension, so it is given back
    // here.
    const char* extension = kind == PackageKind::windows_executable  ? ".exe"
                            : kind == PackageKind::windows_installer ? ".msi"
                                                                     : "";
    const std::filesystem::path installer = folder / (stem + "-installer" + extension);
    auto file = platform::NewFile::create(installer, true);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write(request.package); !written)
        return std::unexpected(written.error());
    // The start is answered only after both the write and finish() succeeded, so an installer that
    // was not completely written is never handed out.
    if (auto closed = file->finish(); !closed) return std::unexpected(closed.error());
    return start_for(kind, installer, request);
}

}  // namespace

// No head of one kind is the beginning of another kind's, so the order of these tests does not
// matter. Only the start of the package is looked at; a match does not mean that the rest is well
// formed.
PackageKind package_kind(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {'M', 'Z'})) return PackageKind::windows_executable;
    if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}))
        return PackageKind::windows_installer;
    if (starts_with(bytes, {'P', 'K', 3, 4}) || starts_with(bytes, {'P', 'K', 5, 6}) ||
        starts_with(bytes, {'P', 'K', 7, 8}) ||
        starts_with(bytes, {'P', 'K', '0', '0', 'P', 'K', 3, 4}))
        return PackageKind::zip;
    if (starts_with(bytes, {0x7F, 'E', 'L', 'F'})) return PackageKind::elf_executable;
    if (starts_with(bytes, {'#', '!'})) return PackageKind::script;
    return PackageKind::unsupported;
}

std::vector<std::string> executable_installer_arguments(
    InstallerMode mode, bool relaunch, const std::vector<std::string>& app_arguments) {
    std::vector<std::string> arguments;
    arguments.emplace_back(mode == InstallerMode::quiet ? "/S" : "/P");
    arguments.emplace_back("/UPDATE");
    // Passive with relaunch and the application argument "--tray" gives /P /UPDATE /R /ARGS
    // --tray. The application's arguments stay last, behind /ARGS, which is sent even when there
    // are none.
    if (relaunch) {
        arguments.emplace_back("/R");
        arguments.emplace_back("/ARGS");
        arguments.insert(arguments.end(), app_arguments.begin(), app_arguments.end());
    }
    return arguments;
}

ProgramStart msiexec_start(const std::filesystem::path& installer, InstallerMode mode,
                           bool relaunch, const std::vector<std::string>& app_arguments,
                           const std::optional<std::string>& system_root) {
    ProgramStart start;
    // The full path names the system's own msiexec; without a system root the bare name leaves
    // finding it to the program search.
    start.program = system_root ? std::filesystem::path(*system_root + "\\System32\\msiexec.exe")
                                : std::filesystem::path("msiexec.exe");
    const char* mode_argument = mode == InstallerMode::quiet ? "/quiet" : "/passive";
    start.arguments = {"/i", installer.string(), mode_argument, "/promptrestart"};
    // Taken before the properties are added: those are appended by hand below, because only the
    // property's value is quoted, not the whole NAME=value.
    start.windows_parameters = platform::windows_command_line(start.arguments);
    if (relaunch) {
        // The relaunch arguments travel as one property and come back split as they went.
        const std::string launch_arguments = platform::windows_command_line(app_arguments);
        // The list and the parameter string describe the same command, so a property added to one
        // belongs in the other too. The list holds the value without the extra quoting.
        start.arguments.emplace_back("AUTOLAUNCHAPP=True");
        start.arguments.push_back("LAUNCHAPPARGS=" + launch_arguments);
        // For launch arguments "a b" c the text appended is LAUNCHAPPARGS="""a b"" c".
        start.windows_parameters +=
            " AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"" + msi_property_value(launch_arguments) + "\"";
    }
    return start;
}

Result<ProgramStart> prepare_install(const InstallRequest& request) {
    if (auto verified = verify(request.public_key, request.update.entry.signature, request.package);
        !verified)
        return std::unexpected(verified.error());
    // verify() hands back no parsed signature, so it is read again. Its trusted comment may be
    // relied on only because verify() has already checked the global signature that covers it.
    auto signature = read_signature(request.update.entry.signature);
    if (!signature) return std::unexpected(signature.error());
    if (auto named = check_release_identity(signature->trusted_comment, request.update.version,
                                            request.update.platform_keys);
        !named)
        return std::unexpected(named.error());
    const PackageKind kind = package_kind(request.package);
    if (kind == PackageKind::unsupported) return fail("the package is of no kind known here");
    // What a zip holds is known only after unpacking, so write_installer applies the same test to
    // its files.
    if (kind != PackageKind::zip && !runs_here(kind, request.windows))
        return fail("the package's installer does not run on this system");

    // The version is a canonical semantic version: letters, digits, ".", "-" and "+" only.
    const std::string stem = request.package_name + "-" + request.update.version;
    // Folders that killed runs could not remove, up to a package's worth of bytes each; a day
    // old, so that an installer still running from one (another session's) keeps it.
    (void)platform::remove_leftover_folders(
        request.temp_folder,
        [&](std::string_view prefix) { return is_scratch_prefix(prefix, request.package_name); },
        std::chrono::hours(24));
    // The prefix, such as "Pindrel-1.2.3-updater-", must be one that is_scratch_prefix accepts, or
    // later runs would not recognise the folder as a leftover.
    auto folder =
        platform::create_private_folder(request.temp_folder, stem + std::string(updater_infix));
    if (!folder) return std::unexpected(folder.error());
    auto start = write_installer(kind, *folder, stem, request);
    if (!start) {
        // Up to a package's worth of bytes, written again by every later attempt.
        std::error_code ignored;
        // The error_code form keeps a failed removal from throwing, so the caller still gets the
        // error that stopped the installation.
        std::filesystem::remove_all(*folder, ignored);
        return start;
    }
    // On success the folder has to stay, since the installer in it has not run yet.
    start->scratch_folder = *folder;
    return start;
}

}  // namespace pindrel::updater
