#include "platform/http_client.hpp"
#include "platform/posix/curl_proxy.hpp"

#include "platform/guarded.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace pindrel::platform {
namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool curl_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

struct Transfer {
    CURL* easy = nullptr;
    const HttpRequest* request = nullptr;
    std::stop_token stop;
    HttpResponse response;
    bool too_large = false;
    bool refused_status = false;
    bool sized = false;
};

bool success(long status) {
    return status >= 200 && status <= 299;
}

// libcurl's write callback: no exception may leave it.
std::size_t on_body(char* data, std::size_t, std::size_t length, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    // No memory for the body, or a chunk its reader refused: 0 ends the transfer.
    return guarded("receiving a response", std::size_t{0}, [&]() -> std::size_t {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        if (!success(status)) {
            // Nothing of an error page is needed: stop reading it.
            transfer.response.status = status;
            transfer.refused_status = true;
            return 0;
        }
        auto& body = transfer.response.body;
        const std::size_t max = transfer.request->limits.max_body;
        if (length > max - body.size()) {
            transfer.too_large = true;
            return 0;
        }
        if (!transfer.sized) {
            transfer.sized = true;
            curl_off_t announced = -1;
            curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            // One allocation keeps the peak at one package: of the announced size, or of the
            // limit when none is announced (pages never written cost nothing), so that no
            // growth ever copies a large buffer.
            body.reserve(announced > 0 && static_cast<std::size_t>(announced) <= max
                             ? static_cast<std::size_t>(announced)
                             : max);
        }
        const std::span chunk(reinterpret_cast<const std::uint8_t*>(data), length);
        if (transfer.request->on_chunk) transfer.request->on_chunk(chunk);
        body.insert(body.end(), chunk.begin(), chunk.end());
        return length;
    });
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    const auto& transfer = *static_cast<const Transfer*>(user);
    return transfer.stop.stop_requested() ? 1 : 0;
}

}  // namespace

std::optional<std::string> curl_proxy(const std::vector<std::string>& proxies) {
    constexpr std::pair<std::string_view, std::string_view> schemes[] = {
        {"http://", "http://"},     {"https://", "https://"},     {"socks5://", "socks5h://"},
        {"socks://", "socks5h://"}, {"socks4a://", "socks4a://"}, {"socks4://", "socks4a://"},
    };
    for (const auto& proxy : proxies) {
        if (proxy == "direct://") return std::string();
        for (const auto& [given, written] : schemes)
            if (proxy.starts_with(given)) return std::string(written) + proxy.substr(given.size());
    }
    return std::nullopt;
}

Result<HttpResponse> HttpClient::get(const HttpRequest& request) const {
    if (!curl_ready()) return fail("libcurl could not start");
    std::optional<std::string> proxy;
    if (m_options.proxies) {
        const auto named = m_options.proxies(request.url);
        if (!named.empty()) {
            proxy = curl_proxy(named);
            if (!proxy) return fail("none of the desktop's proxies can be used");
        }
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail("libcurl could not make a transfer");
    CURL* handle = easy.get();

    Transfer transfer;
    transfer.easy = handle;
    transfer.request = &request;
    transfer.stop = m_options.stop;

    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
    if (!headers) return fail("libcurl could not make a transfer");

    const auto& limits = request.limits;
    // libcurl's own words say which limit acted; its error code alone does not.
    char details[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, details);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, m_options.user_agent.c_str());
    // The addresses come from the feed: HTTPS only, redirects included. Over plain HTTP anyone
    // on the way could swap in another signed package, an older one among them.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_options.extra_ca_file.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, m_options.extra_ca_file.c_str());
    // "" turns the *_proxy variables off too: the desktop said to connect directly.
    if (proxy) {
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy->c_str());
        // The desktop's answer already left out the hosts it reaches directly: a no_proxy
        // variable does not overrule it.
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    }
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A stop or a timeout during a host-name lookup ends the transfer at once instead of
    // waiting for the lookup (which can take tens of seconds offline).
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_time.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.min_bytes_per_second);
    // libcurl counts this window in whole seconds.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(limits.slow_window.count() / 1000)));
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
    // Larger reads than libcurl's 16 KiB default: fewer callbacks on a fast line.
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(handle);
    if (transfer.refused_status) {
        transfer.response.body.clear();
        return std::move(transfer.response);
    }
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return fail("the response is larger than " + std::to_string(limits.max_body) + " bytes");
    if (code != CURLE_OK) {
        if (transfer.stop.stop_requested()) return fail("the transfer was stopped");
        return fail(std::string("the transfer failed: ") +
                        (details[0] != '\0' ? details : curl_easy_strerror(code)),
                    static_cast<int>(code));
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    if (!success(transfer.response.status)) transfer.response.body.clear();
    return std::move(transfer.response);
}

}  // namespace pindrel::platform
