/*
 * Drives check_feed, download_package and HttpClient against one test server that the whole suite
 * shares. A test publishes files under the server's root, then hands the client a config whose
 * feed address and public key lead back to that server and to the test's own signer. The cases
 * follow an update's path: which proxy carries the requests, how a feed answer is read, which
 * transfers are cut off, and which signed bytes are accepted. Refusals are mostly made by changing
 * one thing in an update that is otherwise accepted.
 */
#include "updater/update_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "minisign_signer.hpp"
#include "update_server.hpp"

namespace pindrel::updater {
namespace {

using namespace std::chrono_literals;
using test_support::bytes_of;
using test_support::MinisignSigner;
using test_support::signed_as;
using test_support::TestFolder;
using test_support::UpdateServer;
using test_support::write_text;

// Limits small enough for a test to see each of them act.
TransferLimits quick(std::size_t max_body) {
    TransferLimits limits;
    limits.max_body = max_body;
    limits.connect_timeout = 1s;
    limits.slow_window = 2s;
    // Works together with slow_window: a transfer that stays below this rate for those 2 s fails
    // as too slow, which is what the stalling and trickling cases wait for.
    limits.min_bytes_per_second = 1024;
    // Longer than the 10 s that the hostile-server test allows, so there one of the tighter limits
    // has to act first.
    limits.total_time = 20s;
    return limits;
}

class UpdateClient : public ::testing::Test {
  protected:
    // Started once for the suite, so files and logged requests outlive a single test. A test that
    // depends on a file writes it itself, even where another test uses the same path.
    static void SetUpTestSuite() { server = new UpdateServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // Trusts the test server through its own CA file. By default there is no stop request and no
    // proxy function; tests pass one or the other when it is what they examine.
    HttpClient client(
        std::stop_token stop = {},
        std::function<std::vector<std::string>(const std::string&)> proxies = {}) const {
        return HttpClient({.user_agent = updater_user_agent("0.1.9"),
                           .extra_ca_file = server->ca_file().string(),
                           .stop = stop,
                           .proxies = std::move(proxies)});
    }
    // The installed version is 0.1.9, so a feed that offers 9.9.9 is newer and one that offers
    // 0.1.9 is not. Target and arch match the "linux-x86_64" key that manifest() writes.
    UpdaterConfig config(const std::string& path) const {
        return {.feed_addresses = {server->url(path)},
                .public_key = signer.public_key(),
                .current_version = "0.1.9",
                .target = "linux",
                .arch = "x86_64",
                .installer_kind = "unknown"};
    }
    // The path must not begin with a slash: joining an absolute path to the root with "/" would
    // drop the root and write elsewhere.
    void serve(const std::string& path, const std::string& body) const {
        write_text(server->root() / path, body);
    }

    static UpdateServer* server;
    TestFolder folder;
    // Keeps its keys below the folder, so it has to be declared after it; members are initialised
    // in declaration order.
    MinisignSigner signer{folder.path() / "keys"};
};
UpdateServer* UpdateClient::server = nullptr;

// The values are pasted into the JSON unescaped, so none of them may contain a quote, a backslash
// or a line break.
std::string manifest(const std::string& version, const std::string& url,
                     const std::string& signature) {
    return R"({"version":")" + version + R"(","notes":"n","platforms":{"linux-x86_64":{"url":")" +
           url + R"(","signature":")" + signature + R"("}}})";
}

// The desktop's proxy carries the feed and the package, as it carries the web view's pages; a
// direct answer goes direct even where a *_proxy variable names a proxy.
TEST_F(UpdateClient, RequestsGoThroughTheProxyTheDesktopNames) {
    const std::string package = "#!/bin/sh\n";
    serve("pkg/installer.sh", package);
    serve("feed.json", manifest("9.9.9", server->url("/pkg/installer.sh"),
                                signer.sign(package, false, signed_as("9.9.9"))));
    const auto log = folder.path() / "tunnels.log";
    test_support::BackgroundProgram proxy({"python3", PINDREL_CONNECT_PROXY, log.string()});
    // The first line the proxy prints is the port it listens on. Waiting for it also makes sure
    // that the proxy is up before the first request.
    const std::string proxy_port = proxy.read_line();
    ASSERT_FALSE(proxy_port.empty()) << "the proxy did not start";
    std::vector<std::string> asked;
    // Records every address it is asked about and puts an ftp proxy first, so the client has to
    // pass over an entry it cannot use and take the http one after it.
    auto through_proxy = [&](const std::string& url) {
        asked.push_back(url);
        return std::vector<std::string>{"ftp://127.0.0.1:1", "http://127.0.0.1:" + proxy_port};
    };

    // The desktop's answer stands; a no_proxy variable does not overrule it.
    ::setenv("no_proxy", "*", 1);
    auto found =
        check_feed(config("/feed.json"), client({}, through_proxy), quick(max_manifest_bytes));
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(*found);
    (*found)->platform_keys = {"linux-x86_64"};
    // The package address comes from the entry found in the feed, so the feed path in this config
    // plays no part.
    auto bytes =
        download_package(config("/"), **found, client({}, through_proxy), quick(max_package_bytes));
    ASSERT_TRUE(bytes) << bytes.error().message;
    ::unsetenv("no_proxy");
    // The function is asked once for each request, with the full address and in the order of the
    // requests.
    EXPECT_EQ(asked, (std::vector<std::string>{server->url("/feed.json"),
                                               server->url("/pkg/installer.sh")}));
    const std::string tunnel = "CONNECT " + server->url("").substr(8) + "\n";
    EXPECT_EQ(test_support::read_text(log), tunnel + tunnel);

    // "direct://" wins over the environment; a list with nothing usable is a failure.
    ::setenv("https_proxy", "http://127.0.0.1:1", 1);
    // The variable set above points at port 1 on this machine, so the check can succeed only if
    // the variable is ignored.
    auto direct = [](const std::string&) { return std::vector<std::string>{"direct://"}; };
    EXPECT_TRUE(check_feed(config("/feed.json"), client({}, direct), quick(max_manifest_bytes)));
    ::unsetenv("https_proxy");
    auto unusable = [](const std::string&) { return std::vector<std::string>{"gopher://x:1"}; };
    // Falling back to a direct connection would succeed here and hide that the desktop's proxy was
    // not used, so a failure is expected instead.
    auto refused =
        check_feed(config("/feed.json"), client({}, unusable), quick(max_manifest_bytes));
    ASSERT_FALSE(refused);
    EXPECT_EQ(test_support::read_text(log), tunnel + tunnel)
        << "nothing more went through the proxy";
}

TEST_F(UpdateClient, FeedAnswersByStatusAndManifest) {
    serve("feed/newer.json", manifest("v9.9.9", "https://example.invalid/p", "c2ln"));
    serve("feed/same.json", manifest("0.1.9", "https://example.invalid/p", "c2ln"));
    serve("feed/not-json.json", "<html>maintenance</html>");
    serve("feed/no-signature.json", R"({"version":"9.9.9","url":"https://example.invalid/p"})");
    // Only about 10 kB, far below the manifest limit, so it is the version that gets this feed
    // refused and not the size.
    serve("feed/long-version.json",
          R"({"version":")" + std::string(10'000, '9') + R"(.0.0","url":"u","signature":"s"})");
    // 10 << 20 is 10,485,760 bytes of notes, ten times the manifest limit of 1,048,576.
    serve("feed/long-notes.json", R"({"version":"9.9.9","url":"u","signature":"s","notes":")" +
                                      std::string(10 << 20, 'n') + R"("})");
    serve("feed/no-linux.json",
          R"({"version":"9.9.9","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");

    // The answer has two layers: the outer one says whether the check worked, the inner one
    // whether there is an update. The "v" of "v9.9.9" is gone from the version that comes out.
    auto newer = check_feed(config("/feed/newer.json"), client(), quick(max_manifest_bytes));
    ASSERT_TRUE(newer) << newer.error().message;
    ASSERT_TRUE(*newer);
    EXPECT_EQ((*newer)->version, "9.9.9");
    EXPECT_EQ((*newer)->entry.url, "https://example.invalid/p");

    // Both are successful checks that found nothing, unlike the failures in the next loop.
    for (const char* path : {"/feed/same.json", "/status/204"}) {
        auto none = check_feed(config(path), client(), quick(max_manifest_bytes));
        ASSERT_TRUE(none) << path << ": " << none.error().message;
        EXPECT_FALSE(*none) << path;
    }
    for (const char* path : {"/status/404", "/status/500", "/feed/not-json.json",
                             "/feed/no-signature.json", "/feed/no-linux.json", "/redirect-loop",
                             "/feed/long-version.json", "/feed/long-notes.json"})
        EXPECT_FALSE(check_feed(config(path), client(), quick(max_manifest_bytes))) << path;

    // The request as sent: the variables filled in, the headers of the service.
    auto templated = config("/feed/{{target}}/%7B%7Barch%7D%7D/{{current_version}}.json");
    // The plus sign must reach the server as %2B. The placeholders are filled in whether their
    // braces are written plainly or as %7B and %7D.
    templated.current_version = "1.0.0+build.5";
    (void)check_feed(templated, client(), quick(max_manifest_bytes));
    const std::string log = server->requests();
    // Searched rather than compared as a whole, since the shared server's log can also hold other
    // requests.
    EXPECT_NE(
        log.find(
            R"("path": "/feed/linux/x86_64/1.0.0%2Bbuild.5.json", "accept": "application/json", "user_agent": "pindrel-updater/0.1.9")"),
        std::string::npos)
        << log;
}

TEST_F(UpdateClient, CertificatesAreChecked) {
    // The same path counts as a successful check in the feed test, so leaving out the CA file is
    // what makes this one fail.
    const HttpClient trusting_only_the_system(
        {.user_agent = "t", .extra_ca_file = {}, .stop = {}, .proxies = {}});
    auto answer = check_feed(config("/status/204"), trusting_only_the_system, quick(1000));
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message.find("certificate"), std::string::npos)
        << answer.error().message;
}

// A server that stalls, trickles, floods or never answers is an ordinary failure, soon.
TEST_F(UpdateClient, HostileServersFailWithinTheLimits) {
    struct Case {
        std::string url;
        std::size_t max_body;
        // A part of the expected error message, which tells which of the limits ended the
        // transfer.
        std::string says;
    };
    const Case cases[] = {
        {server->url("/stall"), max_package_bytes, "Operation too slow"},
        {server->url("/trickle"), max_manifest_bytes, "Operation too slow"},
        {server->url("/flood"), max_manifest_bytes, "larger than 1048576 bytes"},
        // Refused on its announced length, before a byte is kept.
        {server->url("/huge"), max_package_bytes, "larger than 1073741824 bytes"},
        {server->silent_url(), max_manifest_bytes, "SSL connection timeout"},
    };
    for (const auto& each : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto answer = client().get(
            {.url = each.url, .accept = "*/*", .limits = quick(each.max_body), .on_chunk = {}});
        ASSERT_FALSE(answer) << each.url;
        EXPECT_NE(answer.error().message.find(each.says), std::string::npos)
            << each.url << ": " << answer.error().message;
        // Half of total_time, so a case that was ended only by the overall limit would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << each.url;
    }
}

TEST_F(UpdateClient, AStopEndsATransferInFlight) {
    std::stop_source stop;
    // The 300 ms let the transfer get under way first. Declared after the stop source, so it is
    // joined before the source it refers to is destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    TransferLimits patient = quick(max_package_bytes);
    // With a 60 s window slowness cannot end the transfer, and total_time is 20 s, so an end
    // within 5 s has to come from the stop.
    patient.slow_window = 60s;
    const auto start = std::chrono::steady_clock::now();
    auto answer =
        client(stop.get_token())
            .get(
                {.url = server->url("/stall"), .accept = "*/*", .limits = patient, .on_chunk = {}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "the transfer was stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(UpdateClient, DownloadAnswersOnlyTheSignedBytes) {
    // 10 + 3,145,728 + 1 bytes, about 3 MB: well below the package limit but above the 1 << 20
    // that a later case sets.
    const std::string package = "#!/bin/sh\n" + std::string(3 << 20, '#') + "\n";
    serve("pkg/installer.sh", package);
    // Has its own key folder, so its signatures do not belong to the public key in the config.
    MinisignSigner stranger(folder.path() / "stranger");
    UpdateDescription update{.version = "9.9.9",
                             .current_version = "0.1.9",
                             .entry = {server->url("/pkg/installer.sh"),
                                       signer.sign(package, false, signed_as("9.9.9"))},
                             .platform_keys = {"linux-x86_64"},
                             .notes = {},
                             .pub_date = {}};

    // The unchanged update has to pass first; otherwise the refusals below would prove nothing.
    auto bytes = download_package(config("/"), update, client(), quick(max_package_bytes));
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_TRUE(std::ranges::equal(*bytes, package));

    // Takes a copy and tells only that the download failed, not why. Each case therefore changes a
    // single thing in the accepted update.
    auto refused = [&](UpdateDescription changed, std::size_t max_body = max_package_bytes) {
        return !download_package(config("/"), changed, client(), quick(max_body));
    };
    auto other_key = update;
    other_key.entry.signature = stranger.sign(package, false, signed_as("9.9.9"));
    EXPECT_TRUE(refused(other_key));
    auto legacy_of_other_bytes = update;
    // Signed with the right key but over one byte more than the server sends.
    legacy_of_other_bytes.entry.signature = signer.sign(package + "x", true);
    EXPECT_TRUE(refused(legacy_of_other_bytes));
    auto missing = update;
    missing.entry.url = server->url("/status/404");
    EXPECT_TRUE(refused(missing));
    for (const std::string url : {"file:///etc/passwd", "http://127.0.0.1:1/pkg/installer.sh"}) {
        auto not_https = update;
        not_https.entry.url = url;
        EXPECT_TRUE(refused(not_https)) << url;
    }
    EXPECT_TRUE(refused(update, 1 << 20)) << "larger than the limit";

    // The feed is not signed: a release signed as another one is not taken for the one the
    // manifest names (an old release relabelled, or one for another platform).
    const std::vector<std::pair<std::string, std::string>> relabelled = {
        {"no release named", "timestamp:1 file:package"},
        {"an older release", signed_as("0.1.8")},
        {"the same numbers, a pre-release", signed_as("9.9.9-rc.1")},
        {"other build metadata", signed_as("9.9.9+other")},
        {"no semantic version", "version:latest"},
        {"the version twice", "version:9.9.9 version:0.1.8"},
        {"another platform", signed_as("9.9.9", "windows-x86_64-nsis")},
        {"a field with no key", "version:9.9.9 stray"},
    };
    // The key and the bytes are right in every row, so only the signed comment can be the reason
    // for a refusal.
    for (const auto& [why, comment] : relabelled) {
        auto changed = update;
        changed.entry.signature = signer.sign(package, false, comment);
        EXPECT_TRUE(refused(changed)) << why;
    }
    auto for_this_platform = update;
    // Accepted although it is not written exactly like the manifest: "v9.9.9" counts as 9.9.9, the
    // target is one of the platform keys, and an unknown field is ignored as long as it has a key,
    // unlike "stray" above.
    for_this_platform.entry.signature =
        signer.sign(package, false, "version:v9.9.9 target:linux-x86_64 note:any");
    EXPECT_FALSE(refused(for_this_platform));
}

}  // namespace
}  // namespace pindrel::updater
