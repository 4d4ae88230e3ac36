#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A URL parser that follows the WHATWG URL Standard (https://url.spec.whatwg.org/), the same
// rules the web engine applies: permission decisions made on its results agree with the engine.
// UTF-8 in; invalid UTF-8 is read as U+FFFD, as a browser reads it. No exceptions.
namespace pindrel::url {

enum class HostKind { domain, ipv4, ipv6, opaque, empty };

struct Host {
    HostKind kind = HostKind::empty;
    std::string text;  // serialized: lower-case domain, dotted IPv4, [IPv6], opaque host
    friend bool operator==(const Host&, const Host&) = default;
};

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;  // never the scheme's default port
    // Either a list of segments or, for URLs such as "mailto:x" or "data:,x", one opaque path.
    std::vector<std::string> path;
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    bool has_opaque_path() const { return opaque_path.has_value(); }

    std::string href() const;
    // "scheme://host[:port]" for http(s), ws(s) and ftp (and blob: URLs of http(s) addresses);
    // "null" for an opaque origin.
    std::string origin() const;
    std::string protocol() const { return scheme + ":"; }
    std::string host_text() const;  // host and port, as location.host
    std::string hostname() const { return host ? host->text : std::string(); }
    std::string port_text() const { return port ? std::to_string(*port) : std::string(); }
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;
};

// The basic URL parser, without state override. Nothing for failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The port a special scheme implies (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The host parser, as for a special URL (isOpaque false) or not.
std::optional<Host> parse_host(std::string_view input, bool is_opaque);

// "domain to ASCII" with UTS #46 (ICU), beStrict false: the A-label form, lower case.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace pindrel::url
