#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pindrel::platform {

// The first of `proxies` (as HttpClientOptions::proxies answers them) that libcurl can take, as
// libcurl writes it: "" for a direct connection, socks names resolved by the proxy (socks5h,
// socks4a); nothing when none can be taken. Host names are the proxy's to resolve: the desktop
// names a proxy because this machine may not see the names it asks for.
std::optional<std::string> curl_proxy(const std::vector<std::string>& proxies);

}  // namespace pindrel::platform
