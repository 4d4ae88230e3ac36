#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace pindrel::platform {

// A remote URL pattern: a scheme and a host, "*." before the host for any subdomain of it, and
// a port (the scheme's default when none is written). It matches every path, query and fragment
// of that origin. Matching compares parsed URLs, never text: "https://pindrel.app.evil.com" is
// no subdomain of "pindrel.app".
class UrlPattern {
  public:
    // Nothing when the text is not of that form (a path, a query, user info, a wildcard
    // anywhere but in front).
    static std::optional<UrlPattern> parse(std::string_view pattern);

    bool matches(const url::Url& page) const;

    // The same pages as a match pattern, "https://*.example.com/*", the form of web engines'
    // allow lists. That form has no port: it admits the host on every port, so it may only
    // widen what a check of its own narrows again.
    std::string match_pattern() const;

  private:
    std::string m_scheme;
    url::Host m_host;
    std::optional<std::uint16_t> m_port;
    bool m_any_subdomain = false;
};

}  // namespace pindrel::platform
