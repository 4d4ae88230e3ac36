#include "platform/win32/webview2_runtime.hpp"

#include <windows.h>
// After windows.h:
#include <WebView2.h>

#include "platform/win32/wide.hpp"

namespace pindrel::platform::win32 {

std::optional<std::string> installed_webview2_runtime() {
    // The loader ships beside the executable; a copy anywhere else on the search path is not
    // taken.
    HMODULE loader =
        ::LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    if (!loader) return std::nullopt;
    using VersionQuery = decltype(&GetAvailableCoreWebView2BrowserVersionString);
    const auto query = reinterpret_cast<VersionQuery>(reinterpret_cast<void*>(
        ::GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
    std::optional<std::string> version;
    LPWSTR text = nullptr;
    if (query && SUCCEEDED(query(nullptr, &text)) && text && *text) version = to_utf8(text);
    ::CoTaskMemFree(text);
    return version;
}

}  // namespace pindrel::platform::win32
