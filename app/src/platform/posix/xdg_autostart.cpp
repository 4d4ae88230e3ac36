#include "platform/posix/xdg_autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/files.hpp"
#include "platform/posix/system_error.hpp"
#include "platform/utf8.hpp"

namespace pindrel::platform {
namespace {

namespace fs = std::filesystem;

using EntryKeys = std::map<std::string, std::string, std::less<>>;

// Characters the Exec key's reader splits or expands on unless the argument is quoted.
constexpr std::string_view reserved_characters = " \t\n\"'\\><~|&;$*?#()`";
// Inside double quotes these still need a backslash.
constexpr std::string_view escaped_in_quotes = "\"`$\\";

// Whether a desktop entry can hold `text` in a string value: well-formed UTF-8 and no control
// character but those the string escapes spell (tab, newline, carriage return).
bool storable(std::string_view text) {
    while (!text.empty()) {
        const Utf8Step step = decode_utf8(text);
        if (step.code_point == replacement_character && text.substr(0, step.length) != "\uFFFD")
            return false;
        const char32_t c = step.code_point;
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
        text.remove_prefix(step.length);
    }
    return true;
}

// The escapes of the string type. Applied after the Exec quoting, so a backslash that quoting
// put in reaches the command line's reader as one.
std::string escape_string(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            // A leading space would be taken for the space around '='.
            case ' ':
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out += text[i];
        }
    }
    return out;
}

// One argument of the Exec key before the string escapes: a percent sign doubled so it is no
// field code, and the whole argument in double quotes when it holds a reserved character.
std::string exec_argument(std::string_view argument) {
    const bool quoted =
        argument.empty() || argument.find_first_of(reserved_characters) != std::string_view::npos;
    std::string out = quoted ? "\"" : "";
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quoted && escaped_in_quotes.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    if (quoted) out += '"';
    return out;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The keys of the [Desktop Entry] group, or nothing when `text` is not a desktop entry: a line
// that is neither blank, a comment, a group header nor a key, a key before any group, or no
// [Desktop Entry] group at all. Values stay escaped; only booleans are read from them.
std::optional<EntryKeys> desktop_entry_keys(std::string_view text) {
    EntryKeys keys;
    bool found = false, in_group = false, in_entry = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (trimmed(line).empty() || line.starts_with('#')) continue;
        if (line.starts_with('[')) {
            if (!line.ends_with(']')) return std::nullopt;
            in_group = true;
            in_entry = line == "[Desktop Entry]";
            found = found || in_entry;
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || !in_group) return std::nullopt;
        const auto key = trimmed(line.substr(0, equals));
        if (key.empty()) return std::nullopt;
        if (in_entry) keys[std::string(key)] = std::string(trimmed(line.substr(equals + 1)));
    }
    if (!found) return std::nullopt;
    return keys;
}

std::optional<bool> boolean(const EntryKeys& keys, std::string_view key) {
    const auto found = keys.find(key);
    if (found == keys.end()) return std::nullopt;
    if (found->second == "true" || found->second == "1") return true;
    if (found->second == "false" || found->second == "0") return false;
    return std::nullopt;
}

// Whether the desktop would start the program from this entry: a desktop entry that is neither
// hidden (every desktop) nor switched off (GNOME's own key).
bool starts_program(std::string_view text) {
    const auto keys = desktop_entry_keys(text);
    return keys && boolean(*keys, "Hidden") != true &&
           boolean(*keys, "X-GNOME-Autostart-enabled") != false;
}

// The entry's text, or nothing when there is none: no file, or no folder to hold one.
Result<std::optional<std::string>> read_entry(const fs::path& path) {
    auto text = read_file(path, small_file_limit);
    if (text) return std::optional<std::string>(std::move(*text));
    if (text.error().code == ENOENT || text.error().code == ENOTDIR)
        return std::optional<std::string>();
    return std::unexpected(text.error());
}

// Creates `folder` and the folders above it that are missing, each private to the user.
Result<void> make_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
    int code = errno;
    if (code == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto made = make_folder(folder.parent_path()); !made) return made;
        if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
        code = errno;
    }
    return errno_error("cannot create the folder", folder, code);
}

}  // namespace

XdgAutostart::XdgAutostart(XdgAutostartSetup setup)
    : m_setup(std::move(setup)),
      m_entry(m_setup.config_home / "autostart" / (m_setup.identifier + ".desktop")) {}

Result<void> XdgAutostart::enable() {
    return write_entry(false);
}

Result<void> XdgAutostart::disable() {
    // The user's entry wins over a system-wide one; a hidden entry switches that one off.
    auto system_starts = system_entry_starts();
    if (!system_starts) return std::unexpected(system_starts.error());
    if (*system_starts) return write_entry(true);
    if (::unlink(m_entry.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return errno_error("cannot remove", m_entry, errno);
    return {};
}

Result<bool> XdgAutostart::is_enabled() {
    auto text = read_entry(m_entry);
    if (!text) return std::unexpected(text.error());
    if (*text) return starts_program(**text);
    return system_entry_starts();
}

Result<void> XdgAutostart::write_entry(bool hidden) const {
    const std::string program = m_setup.executable.string();
    // The Exec key's program may not hold '=', and no string value a control character.
    if (!m_setup.executable.is_absolute() || program.find('=') != std::string::npos ||
        !storable(program))
        return fail("cannot start " + program + " at login: a desktop entry cannot name it");
    std::string exec = exec_argument(program);
    for (const auto& argument : m_setup.arguments) {
        if (!storable(argument))
            return fail("cannot start " + program + " at login with the argument " + argument);
        exec += ' ' + exec_argument(argument);
    }
    if (!storable(m_setup.product_name))
        return fail("cannot name the login entry " + m_setup.product_name);
    std::string text =
        "[Desktop Entry]\nType=Application\nName=" + escape_string(m_setup.product_name) +
        "\nExec=" + escape_string(exec) + "\n" +
        (hidden ? "Hidden=true\n" : "X-GNOME-Autostart-enabled=true\n");

    if (auto made = make_folder(m_entry.parent_path()); !made) return made;
    auto written = write_file_atomically(m_entry, text);
    if (!written && written.error().code != 0)
        return errno_error("cannot write", m_entry, written.error().code);
    return written;
}

// The most important system-wide entry of that name decides; none means nothing starts.
Result<bool> XdgAutostart::system_entry_starts() const {
    for (const auto& folder : m_setup.config_dirs) {
        // Relative folders in $XDG_CONFIG_DIRS are invalid and ignored.
        if (!folder.is_absolute()) continue;
        auto text = read_entry(folder / "autostart" / m_entry.filename());
        if (!text) return std::unexpected(text.error());
        if (*text) return starts_program(**text);
    }
    return false;
}

}  // namespace pindrel::platform
