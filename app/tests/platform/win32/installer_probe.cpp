// Drives the installers' tests under Wine:
//   installer_probe exe <installer> passive|quiet [app arguments...]
//   installer_probe msi <installer> [app arguments...]
//     starts the installer with the updater's own argument list and parameter string
//     (app/src/updater/install.cpp), through the shell's "open" as the updater does, waits for
//     it (60 s at most) and ends with its exit code.
//   installer_probe window <class> <milliseconds>
//     ends with 0 once a top-level window of that class exists, 1 if none came in time.
//   installer_probe child <program> [arguments...]
//     runs the program, waits for it (60 s at most) and ends with its exit code: under Wine a
//     process ended from outside leaves its "wine" command with 0, whatever the code.
//   installer_probe hold <milliseconds>
//     keeps the Wine session open: once no program runs, Wine ends its system processes, and
//     RpcSs, which makensis's shortcuts and msiexec need, then takes 10 s to come back.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/wide.hpp"
#include "updater/install.hpp"

using pindrel::platform::win32::to_utf8;
using pindrel::platform::win32::to_wide;

namespace {

// As open_program (platform/win32/launch.cpp) does, keeping the process to wait for it.
int start_and_wait(const pindrel::platform::ProgramStart& start) {
    std::printf("%s %s\n", to_utf8(start.program.wstring()).c_str(),
                start.windows_parameters.c_str());
    std::fflush(stdout);
    const std::wstring program = start.program.wstring();
    const std::wstring parameters = to_wide(start.windows_parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_SHOW;
    if (!::ShellExecuteExW(&info) || !info.hProcess) {
        std::fprintf(stderr, "the shell did not start it: %lu\n", ::GetLastError());
        return 200;
    }
    const DWORD waited = ::WaitForSingleObject(info.hProcess, 60'000);
    DWORD code = 201;
    if (waited == WAIT_OBJECT_0)
        ::GetExitCodeProcess(info.hProcess, &code);
    else
        std::fprintf(stderr, "the installer did not end within 60 s\n");
    ::CloseHandle(info.hProcess);
    return static_cast<int>(code);
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(to_utf8(wide[i]));
    ::LocalFree(wide);
    using pindrel::updater::InstallerMode;

    if (arguments.size() >= 3 && arguments[0] == "exe") {
        const InstallerMode mode =
            arguments[2] == "quiet" ? InstallerMode::quiet : InstallerMode::passive;
        const std::vector<std::string> app(arguments.begin() + 3, arguments.end());
        pindrel::platform::ProgramStart start{
            to_wide(arguments[1]),
            pindrel::updater::executable_installer_arguments(mode, true, app),
            {},
            {}};
        start.windows_parameters = pindrel::platform::windows_command_line(start.arguments);
        return start_and_wait(start);
    }
    if (arguments.size() >= 2 && arguments[0] == "msi") {
        const std::vector<std::string> app(arguments.begin() + 2, arguments.end());
        const char* root = std::getenv("SYSTEMROOT");
        return start_and_wait(pindrel::updater::msiexec_start(
            to_wide(arguments[1]), InstallerMode::passive, true, app,
            root ? std::optional<std::string>(root) : std::nullopt));
    }
    if (arguments.size() == 3 && arguments[0] == "window") {
        const std::wstring type = to_wide(arguments[1]);
        const int limit = std::atoi(arguments[2].c_str());
        for (int waited = 0;; waited += 50) {
            if (::FindWindowW(type.c_str(), nullptr)) return 0;
            if (waited >= limit) return 1;
            ::Sleep(50);
        }
    }
    if (arguments.size() >= 2 && arguments[0] == "child") {
        const std::vector<std::string> all(arguments.begin() + 1, arguments.end());
        std::wstring line = to_wide(pindrel::platform::windows_command_line(all));
        const std::wstring program = to_wide(arguments[1]);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process))
            return 200;
        ::CloseHandle(process.hThread);
        DWORD code = 201;
        if (::WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0)
            ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hProcess);
        return static_cast<int>(code);
    }
    if (arguments.size() == 2 && arguments[0] == "hold") {
        ::Sleep(static_cast<DWORD>(std::atoi(arguments[1].c_str())));
        return 0;
    }
    std::fprintf(stderr, "usage: installer_probe exe|msi|window|child|hold ...\n");
    return 2;
}
