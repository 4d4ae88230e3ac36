/*
 * Asks the configured addresses over HTTPS for a newer release and fetches the package of the one
 * found. check_feed walks the addresses until one yields a readable manifest, then leaves the
 * verdict to decide_update. The UpdateDescription it answers is what download_package takes, which
 * passes the bytes through a PackageVerifier while they arrive and answers them only after the
 * signature and the signed comment have been checked. Nothing is kept between calls; both
 * functions work from the configuration and the limits handed in.
 */
#include "updater/update_client.hpp"

#include "platform/url/url.hpp"
#include "updater/minisign.hpp"
#include "updater/release_identity.hpp"

namespace pindrel::updater {
namespace {

using platform::fail;
using platform::Result;

// An address that does not parse and one with another scheme, such as plain http, are refused
// alike.
bool is_web_address(std::string_view text) {
    auto parsed = url::parse(text);
    return parsed && parsed->scheme == "https";
}

}  // namespace

TransferLimits feed_limits() {
    TransferLimits limits;
    limits.max_body = max_manifest_bytes;
    limits.total_time = std::chrono::minutes(2);
    return limits;
}

TransferLimits package_limits() {
    TransferLimits limits;
    // 1 << 30 bytes, so 1,073,741,824; fields not set here keep their defaults.
    limits.max_body = max_package_bytes;
    limits.total_time = std::chrono::hours(6);
    return limits;
}

std::string updater_user_agent(std::string_view version) {
    return "pindrel-updater/" + std::string(version);
}

Result<std::optional<UpdateDescription>> check_feed(const UpdaterConfig& config,
                                                    const HttpClient& http,
                                                    const TransferLimits& limits) {
    using Answer = Result<std::optional<UpdateDescription>>;
    auto running = parse_semver(config.current_version);
    if (!running) return fail("the running version is no semantic version");
    // This first error is answered only when the list is empty; otherwise each failing address
    // overwrites it, so the caller sees the reason of the last one tried.
    platform::Error last{"no feed address is configured"};
    for (const auto& configured : config.feed_addresses) {
        // running->text() is the canonical form: a configured "v1.2.3" goes into the address as
        // "1.2.3".
        const std::string address = feed_address(configured, running->text(), config.target,
                                                 config.arch, config.installer_kind);
        if (!is_web_address(address)) {
            last = {"the feed address is not an HTTPS address"};
            continue;
        }
        auto response = http.get(
            {.url = address, .accept = "application/json", .limits = limits, .on_chunk = {}});
        if (!response) {
            last = response.error();
            continue;
        }
        // This must come before the range check, since 204 also lies within 200 to 299 and its
        // missing body would be read as a manifest. The in_place form makes a successful answer
        // that holds no update.
        if (response->status == 204) return Answer(std::in_place, std::nullopt);
        if (response->status < 200 || response->status > 299) {
            last = {"the feed answered with status " + std::to_string(response->status)};
            continue;
        }
        // The view borrows the response's bytes and is valid only within this round of the loop.
        const std::string_view body(reinterpret_cast<const char*>(response->body.data()),
                                    response->body.size());
        auto release = read_manifest(body);
        if (!release) {
            last = release.error();
            continue;
        }
        // The first readable manifest is final: even an error from decide_update is returned and
        // does not lead on to the next address.
        return decide_update(*release, *running, config.target, config.arch, config.installer_kind);
    }
    return std::unexpected(last);
}

Result<platform::LargeBytes> download_package(const UpdaterConfig& config,
                                              const UpdateDescription& update,
                                              const HttpClient& http,
                                              const TransferLimits& limits) {
    // Key and signature are read first: a package that cannot be verified is not fetched.
    auto key = read_public_key(config.public_key);
    if (!key) return std::unexpected(key.error());
    auto signature = read_signature(update.entry.signature);
    if (!signature) return std::unexpected(signature.error());
    // Comparing the ids before the transfer spares a download that this key could not verify.
    if (signature->key_id != key->key_id) return fail("the package was signed with another key");
    if (!is_web_address(update.entry.url))
        return fail("the package address is not an HTTPS address");

    // The verifier is declared outside the request because the chunk callback holds it by
    // reference while the transfer runs.
    PackageVerifier verifier(*key, *signature);
    auto response =
        http.get({.url = update.entry.url,
                  .accept = "application/octet-stream",
                  .limits = limits,
                  .on_chunk = [&](std::span<const std::uint8_t> chunk) { verifier.feed(chunk); }});
    if (!response) return std::unexpected(response.error());
    if (response->status < 200 || response->status > 299)
        return fail("the package download answered with status " +
                    std::to_string(response->status));
    if (auto verified = verifier.finish(response->body); !verified)
        return std::unexpected(verified.error());
    // The trusted comment is signed along with the package: only now does it count.
    if (auto named = check_release_identity(signature->trusted_comment, update.version,
                                            update.platform_keys);
        !named)
        return std::unexpected(named.error());
    // A member is not moved implicitly on return, so the move is spelled out for a buffer that may
    // be very large.
    return std::move(response->body);
}

}  // namespace pindrel::updater
