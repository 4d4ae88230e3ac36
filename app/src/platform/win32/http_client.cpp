// The updater's HTTPS client on Windows, with WinHTTP. WinHTTP runs asynchronously underneath
// but get() is synchronous: each operation is started, then waited for on a condition variable
// together with the stop token, the pace of the transfer and its deadline. Giving up is closing
// the request handle from the waiting thread, the only one that ever touches it.

// windows.h first: the others build on its types.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/guarded.hpp"
#include "platform/http_client.hpp"
#include "platform/win32/wide.hpp"

namespace pindrel::platform {
namespace {

using win32::to_utf8;
using win32::to_wide;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Redirects followed before a further one ends the transfer, so a single get() makes at most
// eleven requests.
constexpr int max_redirects = 10;
// Size of the buffer in Pending and also the cap on each WinHttpReadData call. The two must agree:
// a cap above the buffer's size would let WinHTTP write past its end.
constexpr std::size_t read_size = 256 * 1024;

// unique_ptr skips its deleter for null, so the result of a failed open can be stored first and
// tested afterwards. Closing a request handle also ends its pending operation, which is how a
// transfer is abandoned.
struct InternetDeleter {
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

// Certificate contexts are reference counted: this gives back one reference, not necessarily the
// certificate itself.
struct CertificateDeleter {
    void operator()(const CERT_CONTEXT* certificate) const {
        ::CertFreeCertificateContext(certificate);
    }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateDeleter>;

// With flags of 0 the store's memory lasts until the contexts taken from it are released too, so
// the order of release does not matter.
struct StoreDeleter {
    void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreDeleter>;

struct ChainDeleter {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter>;

// Decides in fetch() whether a body is read. A redirect that names its target has already returned
// by then.
bool success(long status) {
    return status >= 200 && status <= 299;
}

// The words for WinHTTP's codes an update is likely to meet, where winhttp.dll carries no
// descriptions of its own (Wine's does not).
std::string known_winhttp_message(DWORD code) {
    // Each text is a clause without capital or full stop, because transfer_failed() puts its own
    // words in front. A code not listed keeps its number in the message.
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return "the operation timed out";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "the server's name could not be resolved";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "the server could not be reached";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "the connection was reset or ended";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "the server's response could not be read";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return "the server's certificate does not name its host";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            return "the server's certificate has expired or is not valid yet";
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            return "the server's certificate is not from a trusted authority";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return "no secure connection: the TLS handshake failed or the server's certificate "
                   "was refused";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "the server's certificate was not accepted";
        default:
            return "WinHTTP error " + std::to_string(code);
    }
}

// Codes inside WinHTTP's own range are looked up in its module, then in the table above; those
// outside it are ordinary system errors. ERROR_WINHTTP_TIMEOUT, for example, is in the range,
// while ERROR_NOT_ENOUGH_MEMORY goes to the system's table.
std::string winhttp_message(DWORD code) {
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return win32::system_message(code);
    // WinHTTP's own codes are described in its module, not the system's table.
    return win32::module_message(code, ::GetModuleHandleW(L"winhttp.dll"))
        .value_or(known_winhttp_message(code));
}

// Gives failures of the transfer itself a common prefix. The code stays 0 where no system call
// supplied one, as when the pace was too slow. The result converts to whichever Result type the
// caller returns.
std::unexpected<Error> transfer_failed(const std::string& why, DWORD code = 0) {
    return fail("the transfer failed: " + why, static_cast<int>(code));
}

std::unexpected<Error> winhttp_failed(DWORD code) {
    return transfer_failed(winhttp_message(code), code);
}

// What WinHTTP's own certificate check found wrong, in the words of the curl build.
std::string certificate_problem(DWORD flags) {
    // Several flags can be set at once and the first match names the problem: a certificate with
    // both a wrong host and a past date is reported for its host.
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
        return "the server's certificate does not name its host";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
        return "the server's certificate has expired or is not valid yet";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)
        return "the server's certificate is not from a trusted authority";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED)
        return "the server's certificate was revoked";
    return "the server's certificate was not accepted";
}

// One WinHTTP operation in flight, shared with its completion callback. The callback's
// reference lives until the request handle's last callback (HANDLE_CLOSING), so a request closed
// while an operation is pending can still complete into it, its read buffer included.
struct Pending {
    // Guards the fields below, which the callback and the waiting thread share. The buffer is the
    // exception while a read is in flight: WinHTTP fills it without this lock, and the waiter
    // looks at it only after the read has completed.
    std::mutex mutex;
    // The _any variant is needed because only its waits accept a stop token.
    std::condition_variable_any changed;
    // Set by the callback when the operation ends, well or badly, and cleared by arm() before the
    // next one starts.
    bool done = false;
    DWORD error = 0;  // of a failed operation
    // The certificate flags WinHTTP reports ahead of the failed operation itself. arm() leaves
    // them alone; finished() reads them only when the error is ERROR_WINHTTP_SECURE_FAILURE.
    DWORD secure_failure = 0;
    DWORD count = 0;  // bytes available, or read
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(read_size);
};

// Turns WinHTTP's notifications into the state wait() watches. It can run on one of WinHTTP's own
// threads, at the same time as the waiting thread, and no exception may leave it.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info,
                        DWORD length) noexcept {
    if (context == 0) return;  // the session's and connection's handles carry none
    // The context is the address of a shared_ptr on the heap, not of the Pending itself, so the
    // callback owns a reference of its own that outlasts fetch().
    auto* holder = reinterpret_cast<std::shared_ptr<Pending>*>(context);
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        // No callback follows this one for the handle, so the reference can go here and no
        // earlier. If fetch() has already returned, this frees the Pending and its buffer.
        delete holder;
        return;
    }
    Pending& pending = **holder;
    // A mutex that cannot be taken leaves the waiter to its deadline.
    const bool done = guarded("a WinHTTP status", false, [&] {
        std::lock_guard lock(pending.mutex);
        switch (status) {
            case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
                // Only notes the reason. The operation is not over yet: the REQUEST_ERROR that
                // follows sets done and wakes the waiter.
                if (info) pending.secure_failure = *static_cast<const DWORD*>(info);
                return false;
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
                break;
            case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
                // Here the number of bytes is in the DWORD that info points to, whereas a
                // completed read gives it in length and uses info for the buffer.
                pending.count = info ? *static_cast<const DWORD*>(info) : 0;
                break;
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
                pending.count = length;
                break;
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
                // Without details some nonzero code must still be stored, since finished() takes 0
                // for success.
                pending.error = info ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError
                                     : ERROR_WINHTTP_INTERNAL_ERROR;
                break;
            default:
                // Progress notifications, such as a handle being created, complete nothing and
                // must not wake the waiter.
                return false;
        }
        pending.done = true;
        return true;
    });
    // Done after the lock is released, so the woken thread does not run straight into a mutex that
    // is still held.
    if (done) pending.changed.notify_all();
}

// The rate a transfer must keep: some byte within every window, and on average
// min_bytes_per_second over each whole window.
class Pace {
  public:
    // The required bytes are worked out once per window, multiplying before dividing so that no
    // fraction of a second is lost: 1000 bytes per second over a window of 30000 ms needs 30000
    // bytes. A negative rate counts as 0, which leaves only the silence and deadline checks.
    Pace(const TransferLimits& limits, Clock::time_point deadline)
        : m_window(limits.slow_window),
          m_needed(static_cast<std::uint64_t>(std::max(0L, limits.min_bytes_per_second)) *
                   static_cast<std::uint64_t>(limits.slow_window.count()) / 1000),
          m_deadline(deadline) {
        restart(Clock::now());
    }
    void restart(Clock::time_point now) {
        m_window_start = m_last_byte = now;
        m_window_bytes = 0;
    }
    // An empty read does not count as a sign of life, so it leaves the time of the last byte
    // alone.
    void moved(std::size_t bytes, Clock::time_point now) {
        if (bytes > 0) m_last_byte = now;
        m_window_bytes += bytes;
    }
    // The earliest moment at which judge() could have something to decide. With a 30 s window
    // begun at 0 s, a last byte at 20 s and a deadline at 100 s, the candidates are 30, 50 and 100
    // s, so the wait ends at 30 s.
    Clock::time_point next_check() const {
        return std::min({m_window_start + m_window, m_last_byte + m_window, m_deadline});
    }
    // Why the transfer must end now, if it must; a window that was fast enough starts the next.
    std::optional<std::string> judge(Clock::time_point now) {
        // The deadline is looked at first, so a transfer that is both late and slow is reported as
        // late.
        if (now >= m_deadline) return "it took longer than the time allowed";
        if (now - m_last_byte >= m_window)
            return "too slow: no byte for " + std::to_string(m_window.count()) + " ms";
        // A full window is held to its total: with 30000 bytes needed, 29999 fail and 30000 pass.
        // Only the window's start and count begin again; the time of the last byte is kept, so a
        // silence that spans two windows is measured whole.
        if (now - m_window_start >= m_window) {
            if (m_window_bytes < m_needed)
                return "too slow: " + std::to_string(m_window_bytes) + " bytes in " +
                       std::to_string(m_window.count()) + " ms";
            m_window_start = now;
            m_window_bytes = 0;
        }
        return std::nullopt;
    }

  private:
    std::chrono::milliseconds m_window;
    std::uint64_t m_needed;
    Clock::time_point m_deadline;
    Clock::time_point m_window_start;
    Clock::time_point m_last_byte;
    std::uint64_t m_window_bytes = 0;
};

// A URL split the way WinHTTP takes it: host and port for the connection, target for the request.
struct Address {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring target;  // path and query, no fragment
};

Result<Address> https_address(const std::string& url) {
    // The addresses come from the feed: HTTPS only, redirects included. Over plain HTTP anyone on
    // the way could swap in another signed package, an older one among them.
    constexpr std::string_view https = "https://";
    if (url.size() < https.size() ||
        !std::equal(https.begin(), https.end(), url.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); }))
        return fail("not an HTTPS address: " + url);
    const std::wstring wide = to_wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for a pointer into the given string instead of a
    // copy. The parts therefore live only as long as wide and have no terminator of their own,
    // which is why they are copied below by length.
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
        parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
        return fail("not a web address: " + url, static_cast<int>(::GetLastError()));
    // The prefix test above saw only text; this holds the scheme as WinHTTP itself parsed it to
    // the same rule.
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) return fail("not an HTTPS address: " + url);
    if (parts.dwHostNameLength == 0) return fail("no host in " + url);
    Address address;
    address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    address.port = parts.nPort;
    address.target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    address.target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // A fragment is for the client and is not sent: "/p?x=1#top" becomes "/p?x=1".
    if (const auto fragment = address.target.find(L'#'); fragment != std::wstring::npos)
        address.target.resize(fragment);
    // A request target has to begin with a slash: an empty one becomes "/", and "?x=1" becomes
    // "/?x=1".
    if (address.target.empty() || address.target.front() != L'/') address.target.insert(0, 1, L'/');
    return address;
}

// RFC 3986's removal of "." and ".." segments from an absolute path.
std::string without_dot_segments(std::string_view path) {
    // Finished segments collect here while path shrinks from the front. For "/a/b/../c", out grows
    // to "/a/b", the ".." cuts it back to "/a", and the last segment makes it "/a/c".
    std::string out;
    while (!path.empty()) {
        if (path.starts_with("../")) {
            path.remove_prefix(3);
        } else if (path.starts_with("./")) {
            path.remove_prefix(2);
        } else if (path.starts_with("/./")) {
            // Takes off "/." and leaves the slash behind it, which begins the next segment.
            path.remove_prefix(2);
        } else if (path == "/.") {
            path = "/";
        } else if (path.starts_with("/../") || path == "/..") {
            path = path.size() == 3 ? std::string_view("/") : path.substr(3);
            // Drops the last finished segment together with its slash. With nothing left to drop,
            // out stays empty, so surplus ".." segments cannot climb above the root.
            out.resize(out.rfind('/') == std::string::npos ? 0 : out.rfind('/'));
        } else if (path == "." || path == "..") {
            path = {};
        } else {
            // Searching from the second character keeps a leading slash with its segment. A
            // segment holds at least one character, so each turn shortens path and the loop ends.
            const auto end = path.find('/', 1);
            const auto segment = path.substr(0, end);
            out.append(segment);
            path.remove_prefix(segment.size());
        }
    }
    return out;
}

// A Location header's address read against the address that answered it.
std::string resolve(const std::string& base, const std::string& location) {
    const auto scheme_end = location.find_first_of(":/?#");
    if (scheme_end != std::string::npos && scheme_end > 0 && location[scheme_end] == ':')
        return location;  // absolute
    // The base has already been through https_address(), so the "://" is certain to be found.
    const auto base_scheme = base.find("://");
    // Only the scheme is taken over: "https:" in front of "//host/p".
    if (location.starts_with("//")) return base.substr(0, base_scheme + 1) + location;
    const auto authority_end = base.find_first_of("/?#", base_scheme + 3);
    const std::string origin = base.substr(0, authority_end);
    std::string path, rest;
    if (authority_end != std::string::npos) {
        // Splits the base into path and query and leaves its fragment out. Where no query or
        // fragment follows, the length becomes a huge number, which substr cuts to the end of the
        // string.
        const auto query = base.find_first_of("?#", authority_end);
        path = base.substr(authority_end, query - authority_end);
        if (query != std::string::npos && base[query] == '?')
            rest = base.substr(query, base.find('#', query) - query);
    }
    if (path.empty()) path = "/";
    // An empty reference, or one that is only a fragment, means the base itself, so its query is
    // kept; one beginning with a question mark replaces just the query.
    if (location.empty()) return origin + path + rest;
    if (location.front() == '#') return origin + path + rest;
    if (location.front() == '?') return origin + path + location;
    const auto split = location.find_first_of("?#");
    const std::string_view location_path = std::string_view(location).substr(0, split);
    const std::string tail = split == std::string::npos ? "" : location.substr(split);
    const std::string merged =
        location.front() == '/' ? std::string(location_path)
                                : path.substr(0, path.rfind('/') + 1) + std::string(location_path);
    return origin + without_dot_segments(merged) + tail;
}

// Reads a header in two calls, one for its size and one for its text. An absent header gives
// nullopt.
std::optional<std::wstring> header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &size, WINHTTP_NO_HEADER_INDEX);
    // Too small a buffer is the expected outcome of the first call; another error, such as a
    // header that was not found, means there is nothing to read.
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    // The first size counted the terminating null, the second does not. For "abc" they are 8 and 6
    // bytes, so the string shrinks from 4 characters to 3.
    value.resize(size / sizeof(wchar_t));
    return value;
}

// A value that is not a plain number from start to end, such as "12x", or that does not fit 64
// bits is treated like an absent header: fetch() then goes by its limit alone.
std::optional<std::uint64_t> content_length(HINTERNET request) {
    const auto text = header(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!text) return std::nullopt;
    const std::string digits = to_utf8(*text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// One certificate from a file, accepted as a root beside the system's own. It takes over the one
// check fetch() switches off in WinHTTP, so whenever an authority is set, check() has to pass
// before the response is used.
class ExtraAuthority {
  public:
    static Result<ExtraAuthority> load(const std::string& file) {
        // The path is given in wide characters because Windows would read a narrow one in the
        // active code page, not as UTF-8.
        std::ifstream in(std::filesystem::path(to_wide(file)), std::ios::binary);
        const std::string pem((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        if (!in && !in.eof()) return fail("the certificate authority " + file + " cannot be read");
        DWORD size = 0;
        // With no output buffer the call only reports the decoded size; the second call below does
        // the decoding.
        if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                    CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            return fail("no certificate in " + file, static_cast<int>(::GetLastError()));
        std::vector<BYTE> der(size);
        if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                    CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
            return fail("no certificate in " + file, static_cast<int>(::GetLastError()));
        ExtraAuthority authority;
        authority.m_certificate.reset(
            ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size));
        if (!authority.m_certificate)
            return fail("no certificate in " + file, static_cast<int>(::GetLastError()));
        // Chain building looks for issuers in this store as well. Being in it does not make the
        // certificate trusted, so a chain ending there still reports an untrusted root, which
        // check() then has to judge.
        authority.m_store.reset(
            ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
        if (!authority.m_store || !::CertAddCertificateContextToStore(
                                      authority.m_store.get(), authority.m_certificate.get(),
                                      CERT_STORE_ADD_ALWAYS, nullptr))
            return platform::win32::system_error(::GetLastError());
        return authority;
    }

    // The server's certificate is accepted when its chain is trusted by the system or ends at
    // exactly this authority, and it is for `host`.
    Result<void> check(HINTERNET request, const std::wstring& host) const {
        // The query hands over a reference to the certificate, and server takes charge of
        // releasing it.
        const CERT_CONTEXT* raw = nullptr;
        DWORD size = sizeof raw;
        if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) || !raw)
            return transfer_failed("the server's certificate is not available", ::GetLastError());
        const Certificate server(raw);
        char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
        char* usages[] = {server_auth};
        CERT_CHAIN_PARA parameters{};
        parameters.cbSize = sizeof parameters;
        // The chain must be valid for authenticating a server; a certificate issued for another
        // purpose alone does not pass.
        parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
        parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
        const CERT_CHAIN_CONTEXT* built = nullptr;
        if (!::CertGetCertificateChain(nullptr, server.get(), nullptr, m_store.get(), &parameters,
                                       0, nullptr, &built))
            return transfer_failed("the server's certificate chain cannot be built",
                                   ::GetLastError());
        const Chain chain(built);
        if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0)
            return transfer_failed("the server's certificate is not trusted");
        // The last element is the one furthest from the server's certificate. It is compared byte
        // for byte with the authority, because another certificate could carry the same name.
        const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
        const CERT_CONTEXT* root = simple.rgpElement[simple.cElement - 1]->pCertContext;
        const bool ends_at_authority =
            root->cbCertEncoded == m_certificate->cbCertEncoded &&
            std::equal(root->pbCertEncoded, root->pbCertEncoded + root->cbCertEncoded,
                       m_certificate->pbCertEncoded);
        // The status is a set of bits, hence the test for equality: an untrusted root is excused
        // only when it is the sole problem. If a certificate in the chain is also out of date, the
        // status is 0x21 instead of 0x20 and the chain is refused, even when it ends at the
        // authority.
        const DWORD errors = chain->TrustStatus.dwErrorStatus;
        if (errors != CERT_TRUST_NO_ERROR &&
            !(ends_at_authority && errors == CERT_TRUST_IS_UNTRUSTED_ROOT)) {
            char status[16];
            std::snprintf(status, sizeof status, "%#lx", errors);
            return transfer_failed(
                std::string("the server's certificate is not trusted (its chain's status is ") +
                    status + ")",
                static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
        }

        // The policy structure takes a pointer to non-const characters, so it gets a copy of the
        // host.
        std::wstring name = host;
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = name.data();
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        // Without this flag the policy would reject the very root accepted above. It excuses the
        // unknown authority alone; the host name is still compared.
        policy.dwFlags = ends_at_authority ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy,
                                                &status))
            return transfer_failed("the server's certificate could not be checked",
                                   ::GetLastError());
        // Kept apart from other refusals so that the message matches the one certificate_problem()
        // gives for the same fault.
        if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH))
            return transfer_failed("the server's certificate does not name its host",
                                   status.dwError);
        if (status.dwError != 0)
            return transfer_failed("the server's certificate was not accepted: " +
                                       win32::system_message(status.dwError),
                                   status.dwError);
        return {};
    }

  private:
    Certificate m_certificate;
    Store m_store;
};

// One get(): its session, its limits, its stop.
class Transfer {
  public:
    // The deadline is fixed here, once, so the redirects of a transfer share one time allowance.
    // Request and options are held by reference and must outlive the transfer.
    Transfer(const HttpRequest& request, const HttpClientOptions& options)
        : m_request(request),
          m_options(options),
          m_deadline(Clock::now() + request.limits.total_time) {}

    // Loads the extra authority, opens the session, then fetches one address after another until
    // an answer names no further target. A bad authority file fails before anything is sent.
    Result<HttpResponse> run() {
        if (!m_options.extra_ca_file.empty()) {
            auto authority = ExtraAuthority::load(m_options.extra_ca_file);
            if (!authority) return std::unexpected(authority.error());
            m_authority = std::move(*authority);
        }
        if (auto opened = open_session(); !opened) return std::unexpected(opened.error());
        std::string url = m_request.url;
        for (int redirects = 0;; ++redirects) {
            if (m_options.stop.stop_requested()) return fail("the transfer was stopped");
            auto address = https_address(url);
            // An address the caller gave fails in its own words; from the second turn on the
            // address came from a server, and the message says so.
            if (!address)
                return redirects == 0
                           ? fail(address.error().message)
                           : transfer_failed("a redirect was refused: " + address.error().message);
            std::optional<std::string> location;
            auto answer = fetch(*address, location);
            if (!answer || !location) return answer;
            // Tested after the fetch, so the last permitted target is still requested: the counter
            // is 10 on the eleventh request, and only another redirect in its answer fails.
            if (redirects == max_redirects)
                return transfer_failed("more than " + std::to_string(max_redirects) + " redirects");
            url = resolve(url, *location);
        }
    }

  private:
    Result<void> open_session() {
        const std::wstring agent = to_wide(m_options.user_agent);
        // The system's proxy settings; Windows before 8.1 knows only the older way to ask.
        m_session.reset(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                      WINHTTP_FLAG_ASYNC));
        // A failed first attempt is repeated with the older access type, and only the second
        // failure is reported.
        if (!m_session)
            m_session.reset(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                          WINHTTP_FLAG_ASYNC));
        if (!m_session) return winhttp_failed(::GetLastError());
        const auto& limits = m_request.limits;
        // At least 1 ms, since WinHTTP reads a timeout of 0 as no limit. The same bound applies to
        // the backup value: a slow window of 30 s within a longer total gives 35000 ms, five
        // seconds after the pace would have given its own reason.
        const int connect = static_cast<int>(std::clamp<long long>(
            limits.connect_timeout.count(), 1, std::numeric_limits<int>::max()));
        // WinHTTP's own timeouts only back up the waits below, which give the reasons.
        const int backup = static_cast<int>(
            std::clamp<long long>((std::min(limits.slow_window, limits.total_time) + 5s).count(), 1,
                                  std::numeric_limits<int>::max()));
        // The four values are for resolving the name, connecting, sending and receiving, in that
        // order.
        if (!::WinHttpSetTimeouts(m_session.get(), connect, connect, backup, backup))
            return winhttp_failed(::GetLastError());
        // Handles inherit the callback when they are created, so it has to be in place before the
        // first connection. The HANDLES flag brings the closing notification; without it the
        // reference held for the callback would never be deleted.
        if (::WinHttpSetStatusCallback(m_session.get(), on_status,
                                       WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                           WINHTTP_CALLBACK_FLAG_HANDLES |
                                           WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                       0) == WINHTTP_INVALID_STATUS_CALLBACK)
            return winhttp_failed(::GetLastError());
        return {};
    }

    enum class Wait { done, stopped, expired };

    // Waits for the pending operation until `until`, or a stop.
    Wait wait(Pending& pending, Clock::time_point until) const {
        std::unique_lock lock(pending.mutex);
        // The predicate is checked before sleeping, so an operation that completed before the wait
        // began is not missed. A completed operation also wins over a stop that arrives together
        // with it.
        if (pending.changed.wait_until(lock, m_options.stop, until, [&] { return pending.done; }))
            return Wait::done;
        return m_options.stop.stop_requested() ? Wait::stopped : Wait::expired;
    }

    // Waits out an operation under the transfer's pace; answers its error, if any.
    Result<void> await(Pending& pending, Pace& pace) const {
        // A wait that runs out is not yet a failure: if judge() finds the window fast enough it
        // begins the next, and the same operation is waited for again.
        for (;;) {
            switch (wait(pending, pace.next_check())) {
                case Wait::done:
                    return finished(pending);
                case Wait::stopped:
                    return fail("the transfer was stopped");
                case Wait::expired:
                    if (auto why = pace.judge(Clock::now())) return transfer_failed(*why);
            }
        }
    }

    // To be called once done is set. A certificate failure is worded from the flags noted earlier,
    // because its error code alone does not say what was wrong.
    Result<void> finished(Pending& pending) const {
        std::lock_guard lock(pending.mutex);
        if (pending.error == ERROR_WINHTTP_SECURE_FAILURE)
            return transfer_failed(certificate_problem(pending.secure_failure), pending.error);
        if (pending.error != 0) return winhttp_failed(pending.error);
        return {};
    }

    // Must come before the WinHTTP call it prepares for: the completion can arrive before that
    // call returns, and clearing done afterwards would lose it. No other operation may be in
    // flight at that time.
    static void arm(Pending& pending) {
        std::lock_guard lock(pending.mutex);
        pending.done = false;
        pending.error = 0;
        pending.count = 0;
    }

    // One request. A redirect's target is left in `location`.
    Result<HttpResponse> fetch(const Address& address, std::optional<std::string>& location) {
        // Declared before the request so that it is closed after it, on each way out of this
        // function.
        Internet connection(
            ::WinHttpConnect(m_session.get(), address.host.c_str(), address.port, 0));
        if (!connection) return winhttp_failed(::GetLastError());
        // A list holding nothing but its terminator, so WinHTTP is given no accepted types here;
        // the Accept header is added below.
        static const wchar_t* const any_type[] = {nullptr};
        const wchar_t** accept_types = const_cast<const wchar_t**>(any_type);
        Internet request(::WinHttpOpenRequest(connection.get(), L"GET", address.target.c_str(),
                                              nullptr, WINHTTP_NO_REFERER, accept_types,
                                              WINHTTP_FLAG_SECURE));
        if (!request) return winhttp_failed(::GetLastError());
        HINTERNET handle = request.get();

        auto pending = std::make_shared<Pending>();
        // A second reference for the callback, raw because it travels through WinHTTP as an
        // integer. Until the option is set nobody else knows of it, so the failure path deletes it
        // here.
        auto* holder = new std::shared_ptr<Pending>(pending);
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
        if (!::WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
            const DWORD error = ::GetLastError();
            delete holder;
            return winhttp_failed(error);
        }
        // From here the holder belongs to the handle: its closing callback deletes it.

        // Redirects are followed here, where each target is checked.
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
        // The second option is tried only if the first is refused, and the request goes no further
        // unless one of them took effect.
        if (!::WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) &&
            !::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                                sizeof no_redirects))
            return winhttp_failed(::GetLastError());
        if (m_authority) {
            // Only the chain's root goes unchecked by WinHTTP; it is checked below, against the
            // extra authority. Names and dates stay WinHTTP's to check too.
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
            if (!::WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
                return winhttp_failed(::GetLastError());
        }
        const std::wstring accept = L"Accept: " + to_wide(m_request.accept);
        if (!::WinHttpAddRequestHeaders(handle, accept.c_str(), static_cast<DWORD>(accept.size()),
                                        WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return winhttp_failed(::GetLastError());

        // Connecting, the TLS handshake and sending the request: bounded by the connect timeout.
        const auto& limits = m_request.limits;
        // From here on each step has the same shape: arm, start the operation, wait for it, then
        // look at the result.
        arm(*pending);
        if (!::WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                  0, 0, context))
            return winhttp_failed(::GetLastError());
        // The earlier of the two limits, remembered so that an expiry can be reported as the one
        // that was really reached.
        const auto connected_by = std::min(Clock::now() + limits.connect_timeout, m_deadline);
        switch (wait(*pending, connected_by)) {
            case Wait::done:
                if (auto sent = finished(*pending); !sent) return std::unexpected(sent.error());
                break;
            case Wait::stopped:
                return fail("the transfer was stopped");
            case Wait::expired:
                if (connected_by == m_deadline)
                    return transfer_failed("it took longer than the time allowed");
                return transfer_failed("no connection within " +
                                       std::to_string(limits.connect_timeout.count()) + " ms");
        }
        if (m_authority) {
            // The handshake is over once sending has completed, so the server's certificate can be
            // queried. This comes before the response is asked for, so nothing from a refused
            // server is used.
            if (auto trusted = m_authority->check(handle, address.host); !trusted)
                return std::unexpected(trusted.error());
        }

        // Created only now, so time spent connecting does not count against the rate. Waiting for
        // the headers does: a server that stays silent for a whole window is given up.
        Pace pace(limits, m_deadline);
        arm(*pending);
        if (!::WinHttpReceiveResponse(handle, nullptr)) return winhttp_failed(::GetLastError());
        if (auto headers = await(*pending, pace); !headers) return std::unexpected(headers.error());

        HttpResponse response;
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                   WINHTTP_NO_HEADER_INDEX))
            return winhttp_failed(::GetLastError());
        response.status = static_cast<long>(status);
        // One of these without a Location header falls through and is returned with its status and
        // no body, like an error.
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            if (const auto target = header(handle, WINHTTP_QUERY_LOCATION)) {
                location = to_utf8(*target);
                return response;
            }
        }
        // Nothing of an error page is needed: it is not read.
        if (!success(response.status)) return response;

        const auto announced = content_length(handle);
        // An announced size over the limit is refused before memory is reserved or a byte is read.
        // The check in the loop below covers bodies whose size was not announced.
        if (announced && *announced > limits.max_body) return too_large();
        // One allocation keeps the peak at one package: of the announced size, or of the limit
        // when none is announced (pages never written cost nothing), so that no growth ever
        // copies a large buffer.
        try {
            response.body.reserve(announced && *announced > 0 ? *announced : limits.max_body);
        } catch (const std::exception&) {
            return transfer_failed("no memory for the response");
        }
        // Each turn runs two operations, one asking how much is available and one reading it. Zero
        // bytes available marks the end of the body.
        for (;;) {
            arm(*pending);
            if (!::WinHttpQueryDataAvailable(handle, nullptr))
                return winhttp_failed(::GetLastError());
            if (auto available = await(*pending, pace); !available)
                return std::unexpected(available.error());
            DWORD count = 0;
            {
                std::lock_guard lock(pending->mutex);
                // Copied out because the next arm() sets the shared count back to 0.
                count = pending->count;
            }
            if (count == 0) break;
            arm(*pending);
            // What does not fit the buffer is left for the next turn: of 300000 bytes available,
            // 262144 are read now and 37856 are still to come.
            if (!::WinHttpReadData(handle, pending->buffer.data(),
                                   std::min<DWORD>(count, read_size), nullptr))
                return winhttp_failed(::GetLastError());
            if (auto read = await(*pending, pace); !read) return std::unexpected(read.error());
            // Held until the end of the turn, while the chunk is in use, and released before the
            // next arm() takes the same mutex.
            std::lock_guard lock(pending->mutex);
            const std::span chunk(pending->buffer.data(), pending->count);
            if (chunk.empty()) break;
            pace.moved(chunk.size(), Clock::now());
            // The body never exceeds the limit, so the subtraction cannot wrap, as adding the
            // sizes might. With a limit of 1000 and 900 bytes kept, a chunk of 101 is refused
            // before on_chunk sees it.
            if (chunk.size() > limits.max_body - response.body.size()) return too_large();
            try {
                // The chunk is a view of the read buffer, which the next read overwrites, so
                // on_chunk must copy what it wants to keep. An exception it throws ends the
                // transfer with its message, as a failed insert does.
                if (m_request.on_chunk) m_request.on_chunk(chunk);
                response.body.insert(response.body.end(), chunk.begin(), chunk.end());
            } catch (const std::exception& error) {
                return transfer_failed(std::string("the response could not be kept: ") +
                                       error.what());
            }
        }
        return response;
    }

    std::unexpected<Error> too_large() const {
        return fail("the response is larger than " + std::to_string(m_request.limits.max_body) +
                    " bytes");
    }

    const HttpRequest& m_request;
    const HttpClientOptions& m_options;
    Clock::time_point m_deadline;
    std::optional<ExtraAuthority> m_authority;
    Internet m_session;
};

}  // namespace

// Each call gets a session, deadline and redirect count of its own, all gone when it returns; no
// connection is kept for the next.
Result<HttpResponse> HttpClient::get(const HttpRequest& request) const {
    return Transfer(request, m_options).run();
}

}  // namespace pindrel::platform
