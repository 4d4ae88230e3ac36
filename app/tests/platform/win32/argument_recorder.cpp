// A stand-in installer: writes how it was started to <its own path>.args, the raw command line
// first, then each argument as the C runtime splits it, each piece ended by a NUL, UTF-8.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/wide.hpp"

using pindrel::platform::win32::to_utf8;

int main() {
    wchar_t own[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::string record = to_utf8(::GetCommandLineW()) + '\0';
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 0; i < count; ++i) record += to_utf8(arguments[i]) + '\0';
    ::LocalFree(arguments);
    // Written whole under another name, then renamed: a reader never sees half of it.
    const std::wstring path = std::wstring(own, length) + L".args";
    std::ofstream(std::filesystem::path(path + L".part"), std::ios::binary) << record;
    ::MoveFileExW((path + L".part").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    return 0;
}
