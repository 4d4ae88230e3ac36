#pragma once

#include <optional>
#include <string>

namespace pindrel::platform::win32 {

// The version of the WebView2 Runtime installed on this machine, as the WebView2 loader beside
// the executable reports it; nothing when there is no runtime or no loader.
std::optional<std::string> installed_webview2_runtime();

// Where a person gets the runtime.
inline constexpr char webview2_download_page[] =
    "https://developer.microsoft.com/microsoft-edge/webview2/#download";

}  // namespace pindrel::platform::win32
