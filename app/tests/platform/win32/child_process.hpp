#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/program_start.hpp"
#include "platform/win32/wide.hpp"

namespace pindrel::test_support {

// A program of this test's folder started with arguments, its output read line by line.
class ChildProcess {
  public:
    ChildProcess(const std::wstring& program, const std::vector<std::string>& arguments,
                 const std::wstring& folder = {}) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write_end = nullptr;
        ::CreatePipe(&m_output, &write_end, &inherit, 0);
        ::SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write_end;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        std::vector<std::string> all{platform::win32::to_utf8(program)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::wstring line = platform::win32::to_wide(platform::windows_command_line(all));
        m_started =
            ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             folder.empty() ? nullptr : folder.c_str(), &startup, &m_process) != 0;
        ::CloseHandle(write_end);
    }
    ~ChildProcess() {
        if (m_started) {
            if (::WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT)
                ::TerminateProcess(m_process.hProcess, 1);
            ::CloseHandle(m_process.hProcess);
            ::CloseHandle(m_process.hThread);
        }
        ::CloseHandle(m_output);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_started; }
    // Ends it at once, as a crash or the task manager would, and waits until it is gone.
    void kill() {
        ::TerminateProcess(m_process.hProcess, 9);
        ::WaitForSingleObject(m_process.hProcess, 20'000);
    }
    // The next line of output, without its line break; "" at its end.
    std::string line() {
        std::string text;
        char c = 0;
        DWORD read = 0;
        while (::ReadFile(m_output, &c, 1, &read, nullptr) && read == 1 && c != '\n') text += c;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return text;
    }
    // The exit code once it ends within `milliseconds`, or -1.
    long wait(DWORD milliseconds = 20'000) {
        if (::WaitForSingleObject(m_process.hProcess, milliseconds) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(m_process.hProcess, &code);
        return static_cast<long>(code);
    }

  private:
    HANDLE m_output = nullptr;
    PROCESS_INFORMATION m_process{};
    bool m_started = false;
};

// The folder this test program lives in, with a trailing backslash.
inline std::wstring test_folder() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

}  // namespace pindrel::test_support
