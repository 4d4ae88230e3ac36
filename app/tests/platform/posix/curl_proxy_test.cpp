#include "platform/posix/curl_proxy.hpp"

#include <gtest/gtest.h>

namespace pindrel::platform {
namespace {

// What GIO's resolver answers, as libcurl takes it: the first usable entry wins, socks proxies
// resolve names themselves, and "direct://" is a direct connection ("").
TEST(CurlProxy, TheFirstUsableOfTheDesktopsProxies) {
    using List = std::vector<std::string>;
    const struct {
        List proxies;
        std::optional<std::string> taken;
    } cases[] = {
        {{"direct://"}, ""},
        {{"http://proxy.corp:3128"}, "http://proxy.corp:3128"},
        {{"https://proxy.corp:443"}, "https://proxy.corp:443"},
        {{"socks5://127.0.0.1:1080"}, "socks5h://127.0.0.1:1080"},
        {{"socks://127.0.0.1:1080"}, "socks5h://127.0.0.1:1080"},
        {{"socks4://10.0.0.1:1080"}, "socks4a://10.0.0.1:1080"},
        {{"socks4a://10.0.0.1:1080"}, "socks4a://10.0.0.1:1080"},
        {{"ftp://proxy:21", "http://proxy:8080", "direct://"}, "http://proxy:8080"},
        {{"direct://", "http://proxy:8080"}, ""},
        {{"gopher://proxy:70"}, std::nullopt},
        {{"HTTP://proxy:8080"}, std::nullopt},  // GIO writes schemes in lower case
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxies.empty() ? "(none)" : c.proxies.front());
        EXPECT_EQ(curl_proxy(c.proxies), c.taken);
    }
}

}  // namespace
}  // namespace pindrel::platform
