/*
 * Registers a program to start at login and reads back whether Windows will start it. Two registry
 * places matter: the Run key, whose value holds the command line, and the start-up manager's key
 * of marks, which can hold an entry back while its Run value stays. The helpers work on one hive
 * at a time, and the class sets the order: the machine's hive first, then the user's. Writing and
 * deleting helpers return raw system codes, so the class can tell a denied access from other
 * failures.
 */
#include "platform/win32/registry_autostart.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/win32/wide.hpp"

namespace pindrel::platform::win32 {
namespace {

constexpr wchar_t run_key[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t approved_key[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// The start-up manager's mark for an entry it lets start.
constexpr BYTE approved_mark[12] = {2};

// Closes its key on each way out of a function. Copying is forbidden because two owners would
// close one handle twice. Pass out() to one opening call per object: a second handle written there
// would replace the first without closing it.
class RegistryKey {
  public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (m_key) ::RegCloseKey(m_key);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

  private:
    HKEY m_key = nullptr;
};

bool missing(LSTATUS status) {
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

LSTATUS write_entry(HKEY hive, const RegistryAutostartSetup& setup) {
    RegistryKey run;
    LSTATUS status = ::RegCreateKeyExW(hive, run_key, 0, nullptr, 0,
                                       KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr,
                                       run.out(), nullptr);
    if (status != ERROR_SUCCESS) return status;
    const std::wstring command = run_command(setup);
    // The size is in bytes and includes the closing null: a command of 20 characters gives (20 +
    // 1) * 2 = 42.
    status = ::RegSetValueExW(run.get(), setup.entry_name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(command.c_str()),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return status;
    RegistryKey approved;
    status = ::RegOpenKeyExW(hive, approved_key, 0, KEY_SET_VALUE, approved.out());
    // Without the key of marks the Run value is enough, since approves() takes a missing mark as
    // consent.
    if (missing(status)) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    return ::RegSetValueExW(approved.get(), setup.entry_name.c_str(), 0, REG_BINARY, approved_mark,
                            sizeof approved_mark);
}

// A key or value that is already gone counts as success, so disabling twice is no error.
LSTATUS delete_entry(HKEY hive, const std::wstring& name) {
    RegistryKey run;
    LSTATUS status = ::RegOpenKeyExW(hive, run_key, 0, KEY_SET_VALUE, run.out());
    if (missing(status)) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    status = ::RegDeleteValueW(run.get(), name.c_str());
    return missing(status) ? ERROR_SUCCESS : status;
}

Result<bool> has_run_value(HKEY hive, const std::wstring& name) {
    DWORD size = 0;
    // No buffer is passed, so this tests presence and type alone. A value that is not a string,
    // such as a REG_DWORD, comes back as an error and not as false.
    const LSTATUS status =
        ::RegGetValueW(hive, run_key, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size);
    if (status == ERROR_SUCCESS) return true;
    if (missing(status)) return false;
    return system_error(static_cast<unsigned long>(status));
}

// Whether the start-up manager lets the entry start in `hive`: no mark, a mark shorter than 8
// bytes, or one whose last 8 bytes are all zero. Windows writes other bytes there when the user
// turns the entry off.
Result<bool> approves(HKEY hive, const std::wstring& name) {
    std::vector<BYTE> mark(16);
    for (;;) {
        DWORD size = static_cast<DWORD>(mark.size());
        const LSTATUS status =
            ::RegGetValueW(hive, approved_key, name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, nullptr,
                           mark.data(), &size);
        // The call has put the needed byte count in `size`; grow to it and read again.
        if (status == ERROR_MORE_DATA) {
            mark.resize(size);
            continue;
        }
        if (missing(status)) return true;
        if (status != ERROR_SUCCESS) return system_error(static_cast<unsigned long>(status));
        mark.resize(size);
        // The length test comes first so that end() - 8 stays inside the vector. In a 12-byte mark
        // bytes 4 to 11 are checked, which is why approved_mark, zero after its first byte,
        // passes.
        return mark.size() < 8 ||
               std::all_of(mark.end() - 8, mark.end(), [](BYTE b) { return b == 0; });
    }
}

}  // namespace

// The program C:\Apps\p.exe with the argument --hidden gives "C:\Apps\p.exe" --hidden. Arguments
// are joined as they stand, without quotes of their own.
std::wstring run_command(const RegistryAutostartSetup& setup) {
    std::wstring command = L"\"" + setup.program_path + L"\"";
    for (const auto& argument : setup.arguments) command += L" " + argument;
    return command;
}

Result<void> RegistryAutostart::enable() {
    LSTATUS status = write_entry(HKEY_LOCAL_MACHINE, m_setup);
    // Without administrator rights the machine-wide key is closed: the user's own is the place.
    if (status == ERROR_ACCESS_DENIED) status = write_entry(HKEY_CURRENT_USER, m_setup);
    if (status != ERROR_SUCCESS) return system_error(static_cast<unsigned long>(status));
    return {};
}

Result<void> RegistryAutostart::disable() {
    // A machine-wide entry this process may not delete stays; the user's own goes in any case.
    LSTATUS status = delete_entry(HKEY_LOCAL_MACHINE, m_setup.entry_name);
    if (status != ERROR_SUCCESS && status != ERROR_ACCESS_DENIED)
        return system_error(static_cast<unsigned long>(status));
    status = delete_entry(HKEY_CURRENT_USER, m_setup.entry_name);
    if (status != ERROR_SUCCESS) return system_error(static_cast<unsigned long>(status));
    return {};
}

Result<bool> RegistryAutostart::is_enabled() {
    const auto& name = m_setup.entry_name;
    auto registered = has_run_value(HKEY_LOCAL_MACHINE, name);
    // The user's hive is asked only after a clear "no" from the machine's; an error there ends the
    // search.
    if (registered && !*registered) registered = has_run_value(HKEY_CURRENT_USER, name);
    if (!registered || !*registered) return registered;
    // Both hives must approve, wherever the Run value was found. A hive without a mark approves,
    // so an entry is held back only by a mark that says so.
    auto machine = approves(HKEY_LOCAL_MACHINE, name);
    if (!machine || !*machine) return machine;
    return approves(HKEY_CURRENT_USER, name);
}

}  // namespace pindrel::platform::win32
