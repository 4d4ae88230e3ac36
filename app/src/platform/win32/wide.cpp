/*
 * Converts text between UTF-8 and UTF-16 for Win32 calls and turns error codes into readable
 * messages. system_error builds on system_message, which builds on module_message, whose UTF-16
 * result comes back through to_utf8.
 */
#include "platform/win32/wide.hpp"

#include <windows.h>

namespace pindrel::platform::win32 {

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    // With no output buffer this call only measures. The explicit length means no terminator is
    // counted: the two bytes of "é" give a size of 1.
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          size);
    return wide;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                          nullptr, nullptr);
    return utf8;
}

std::string system_message(unsigned long code) {
    return module_message(code, nullptr).value_or("Windows error " + std::to_string(code));
}

std::optional<std::string> module_message(unsigned long code, void* module) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast. Inserts such
    // as %1 stay as written, since no arguments are passed.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS | (module ? FORMAT_MESSAGE_FROM_HMODULE : 0),
        module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || !text) return std::nullopt;
    std::wstring_view message(text, length);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.remove_suffix(1);
    // The view points into the system's buffer, so the copy has to come before LocalFree.
    std::string utf8 = to_utf8(message);
    ::LocalFree(text);
    return utf8;
}

std::unexpected<Error> system_error(unsigned long code) {
    return fail(system_message(code), static_cast<int>(code));
}

}  // namespace pindrel::platform::win32
