/*
 * Starts a program through the Windows shell and finds the temporary folder, turning the failure
 * conventions of both system calls into Result errors.
 */
#include "platform/win32/launch.hpp"

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <string>

#include "platform/win32/wide.hpp"

namespace pindrel::platform::win32 {

Result<void> open_program(const ProgramStart& start) {
    const std::wstring parameters = to_wide(start.windows_parameters);
    // ShellExecuteW returns its status in the form of an instance handle, which is only meaningful
    // as an integer.
    const auto answer = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", start.program.wstring().c_str(),
                        parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOW));
    // Answers of 32 or less are errors; some of them are Win32 error codes, some the shell's own.
    if (answer <= 32)
        return fail("cannot start " + to_utf8(start.program.wstring()) + ": " +
                        system_message(static_cast<unsigned long>(answer)),
                    static_cast<int>(answer));
    return {};
}

Result<std::filesystem::path> temporary_folder() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    // On success the length excludes the terminator, so it is at most MAX_PATH. A larger value is
    // the size needed, and the buffer then holds no usable path.
    if (length == 0 || length > MAX_PATH) return system_error(::GetLastError());
    return std::filesystem::path(std::wstring(folder, length));
}

}  // namespace pindrel::platform::win32
