#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/large_buffer.hpp"

namespace pindrel::platform {

// What keeps a broken or hostile server from wedging the update task.
struct TransferLimits {
    std::size_t max_body = 0;
    // Establishing the connection (TCP and TLS).
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // A transfer that averages fewer than `min_bytes_per_second` over `slow_window` is broken;
    // one that moves no byte at all for that long is, too.
    std::chrono::milliseconds slow_window{std::chrono::seconds(60)};
    long min_bytes_per_second = 1024;
    // The whole transfer, redirects included.
    std::chrono::milliseconds total_time{std::chrono::hours(6)};
};

struct HttpRequest {
    std::string url;
    std::string accept;
    TransferLimits limits;
    // Each chunk of a successful response's body, as it arrives (before it is appended).
    std::function<void(std::span<const std::uint8_t>)> on_chunk;
};

struct HttpResponse {
    long status = 0;
    LargeBytes body;  // empty unless the status is 2xx
};

struct HttpClientOptions {
    std::string user_agent;
    // A certificate authority trusted in addition to the system's (test builds only).
    std::string extra_ca_file;
    // Ends a transfer in flight when requested: the process is ending.
    std::stop_token stop;
    // The proxies to reach an address through, best first, as the desktop's settings name them
    // ("direct://", "http://host:port", "socks5://host:port"); unset, or an empty answer: the
    // HTTP stack's own choice (libcurl reads the *_proxy variables, WinHTTP the system's).
    std::function<std::vector<std::string>(const std::string& url)> proxies;
};

// HTTPS GETs with certificate and host-name checks, redirects followed (at most 10, HTTPS only)
// and the body in one buffer, sized once up front (from Content-Length, else the limit). A body
// of a status outside 2xx is not read.
class HttpClient {
  public:
    explicit HttpClient(HttpClientOptions options) : m_options(std::move(options)) {}
    Result<HttpResponse> get(const HttpRequest& request) const;

  private:
    HttpClientOptions m_options;
};

}  // namespace pindrel::platform
