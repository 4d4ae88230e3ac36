#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "updater/feed.hpp"

namespace pindrel::updater {

// The transfers are the platform's (libcurl, WinHTTP); the updater sets their limits.
using platform::HttpClient;
using platform::HttpClientOptions;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::TransferLimits;

// The self-update configuration: what is packaged at build time, and the running program.
struct UpdaterConfig {
    std::vector<std::string> feed_addresses;  // tried in order
    std::string public_key;                   // Base64 of a minisign public key file
    std::string current_version;
    std::string target;          // "linux" or "windows"
    std::string arch;            // "x86_64"
    std::string installer_kind;  // "nsis", "msi", or "unknown" for the executable as built
};

// A manifest is small; it arrives within two minutes or not at all.
TransferLimits feed_limits();
// A package may be large and the line slow, but it keeps moving and ends within six hours.
TransferLimits package_limits();
inline constexpr std::size_t max_package_bytes = std::size_t{1} << 30;

// The User-Agent of every update request: name/version.
std::string updater_user_agent(std::string_view version);

// Asks the feed: nothing when it offers no newer release, the update otherwise. An address
// that fails (address, transfer, status other than 204 or 2xx, manifest) passes to the next;
// when all fail, or the release has no entry for this platform, the answer is an error.
platform::Result<std::optional<UpdateDescription>> check_feed(
    const UpdaterConfig& config, const HttpClient& http,
    const TransferLimits& limits = feed_limits());

// Downloads the update's package into memory and verifies it against its signature with the
// configured key; the bytes are answered only when they are the signed ones.
platform::Result<platform::LargeBytes> download_package(
    const UpdaterConfig& config, const UpdateDescription& update, const HttpClient& http,
    const TransferLimits& limits = package_limits());

}  // namespace pindrel::updater
