/*
 * Splits a remote pattern into scheme, host, port and a subdomain flag, and compares the parts of
 * a page's URL with them.
 */
#include "platform/permissions/url_pattern.hpp"

namespace pindrel::platform {

std::optional<UrlPattern> UrlPattern::parse(std::string_view text) {
    UrlPattern pattern;
    std::string concrete(text);
    // "scheme://*.host": the wildcard is taken off and the rest parsed as a URL.
    if (auto marker = concrete.find("://*."); marker != std::string::npos) {
        concrete.erase(marker + 3, 2);
        pattern.m_any_subdomain = true;
    }
    auto url = url::parse(concrete);
    if (!url || !url->host || url->host->kind == url::HostKind::empty) return std::nullopt;
    if (!url->username.empty() || !url->password.empty() || url->query || url->fragment ||
        url->has_opaque_path() || url->pathname() != "/")
        return std::nullopt;
    // An IP address has no subdomains.
    if (pattern.m_any_subdomain && url->host->kind != url::HostKind::domain) return std::nullopt;
    if (concrete.find('*') != std::string::npos) return std::nullopt;
    pattern.m_scheme = url->scheme;
    pattern.m_host = *url->host;
    pattern.m_port = url->port;
    return pattern;
}

bool UrlPattern::matches(const url::Url& page) const {
    if (page.scheme != m_scheme || page.port != m_port || !page.host) return false;
    if (!m_any_subdomain) return *page.host == m_host;
    const std::string& host = page.host->text;
    const std::string& domain = m_host.text;
    // For "example.com" (11 characters), "a.example.com" (13) passes with its dot at 13 - 11 - 1 =
    // 1; "example.com" itself and "badexample.com" do not.
    return page.host->kind == url::HostKind::domain && host.size() > domain.size() + 1 &&
           host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::string UrlPattern::match_pattern() const {
    return m_scheme + (m_any_subdomain ? "://*." : "://") + m_host.text + "/*";
}

}  // namespace pindrel::platform
