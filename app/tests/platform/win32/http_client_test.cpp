// The updater's WinHTTP client under Wine, against the test update server on loopback
// (tests/e2e/update_server.py, started by http_client.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/http_client.hpp"

namespace pindrel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    EXPECT_NE(value, nullptr) << name << " is not set: run the tests through http_client.sh";
    // A null pointer must not reach std::string, so an unset variable gives an empty one after the
    // failure is recorded.
    return value ? value : "";
}

const std::string port = environment("PINDREL_TEST_PORT");
const std::string silent_port = environment("PINDREL_TEST_SILENT_PORT");
const std::string misnamed_port = environment("PINDREL_TEST_MISNAMED_PORT");
// These constants are initialised in the order they are written, so this one has to stay above
// ca_file, which is built from it.
const std::string pki = environment("PINDREL_TEST_PKI");
const std::string ca_file = pki + "\\ca.pem";
const std::string stranger_ca_file = environment("PINDREL_TEST_STRANGER_CA");

// Wine's certificate checks match host names only, not IP addresses: the server is reached by
// name.
std::string at(const std::string& path, const std::string& host = "localhost") {
    return "https://" + host + ":" + port + path;
}

// Reads the whole log afresh. It keeps growing from test to test, so a test that counts requests
// compares the log before and after its own.
std::string requests_log() {
    std::ifstream in(std::filesystem::path(pki) / "requests.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search goes on one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Limits small enough for a test to see each of them act.
TransferLimits quick(std::size_t max_body = 1 << 20) {
    // The default body limit, 1 << 20, is the 1048576 bytes named in the message expected for
    // /flood. A transfer is too slow when it stays below 1024 bytes a second over a window of one
    // second.
    TransferLimits limits;
    limits.max_body = max_body;
    limits.connect_timeout = 1s;
    limits.slow_window = 1s;
    limits.min_bytes_per_second = 1024;
    limits.total_time = 10s;
    return limits;
}

// For transfers that should succeed: the first TLS connection of a Wine process loads its
// cryptography first, which on a busy machine takes longer than the quick limit.
TransferLimits patient() {
    TransferLimits limits = quick();
    limits.connect_timeout = 15s;
    return limits;
}

// Each call makes a new client, so a case can bring its own CA file or stop token. A default stop
// token has no source and never asks for a stop. The user agent is the one looked for in the
// server's log.
HttpClient client(std::string ca = ca_file, std::stop_token stop = {}) {
    return HttpClient(
        {.user_agent = "pindrel-updater/0.1.9", .extra_ca_file = ca, .stop = stop, .proxies = {}});
}

TEST(WinHttpClient, BodiesComeWholeInChunksThroughRedirects) {
    // The pattern repeats after 251 bytes, a prime, so it does not line up with buffers sized in
    // powers of two. A lost block of 4096 bytes, for example, would shift the values by 80 and
    // show in the comparison.
    std::vector<std::uint8_t> expected(300000);
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<std::uint8_t>(i % 251);
    // Each address must end at the same file. The redirects name it by absolute path, by dot
    // segments, by full address and by host without a scheme. In the third, ".." cannot climb
    // above the root and "x/.." cancels out, which leaves /files/body.bin. In the last, %3F and
    // %3D keep the inner query inside the first "to".
    const std::string cases[] = {
        at("/files/body.bin"),
        at("/redirect?to=/files/body.bin"),
        at("/redirect?to=../files/./x/../body.bin"),
        at("/redirect?to=" + at("/files/body.bin")),
        at("/redirect?to=//localhost:" + port + "/files/body.bin"),
        // A redirect to a redirect, relative to the second's own address.
        at("/redirect?to=/redirect%3Fto%3Dfiles/body.bin"),
    };
    for (const auto& url : cases) {
        std::size_t chunks = 0;
        std::vector<std::uint8_t> seen;
        auto answer = client().get({.url = url,
                                    .accept = "application/octet-stream",
                                    .limits = patient(),
                                    .on_chunk = [&](std::span<const std::uint8_t> chunk) {
                                        ++chunks;
                                        // The span does not own its bytes, so they are copied
                                        // while the callback runs.
                                        seen.insert(seen.end(), chunk.begin(), chunk.end());
                                    }});
        ASSERT_TRUE(answer) << url << ": " << answer.error().message;
        EXPECT_EQ(answer->status, 200) << url;
        EXPECT_TRUE(
            std::equal(answer->body.begin(), answer->body.end(), expected.begin(), expected.end()))
            << url << ": " << answer->body.size() << " bytes";
        // The chunks put together must equal the body. Bytes from a redirect's own answer, or a
        // chunk delivered twice, would break this.
        EXPECT_EQ(seen, expected) << url;
        EXPECT_GT(chunks, 1u) << url;
    }
    // The accept value and the user agent are checked as the server received them, in the key
    // order and spacing of its log.
    EXPECT_NE(
        requests_log().find(
            R"("path": "/files/body.bin", "accept": "application/octet-stream", "user_agent": "pindrel-updater/0.1.9")"),
        std::string::npos)
        << requests_log();
}

TEST(WinHttpClient, StatusesOutside2xxComeWithoutTheirBody) {
    // The last case shows that the status is that of the address the redirect led to, not of the
    // redirect.
    const std::pair<std::string, long> cases[] = {
        {at("/status/204"), 204}, {at("/status/404"), 404},   {at("/status/500"), 500},
        {at("/status/304"), 304}, {at("/missing.json"), 404}, {at("/redirect?to=/status/404"), 404},
    };
    for (const auto& [url, status] : cases) {
        bool chunk_seen = false;
        auto answer =
            client().get({.url = url, .accept = "*/*", .limits = quick(), .on_chunk = [&](auto) {
                              chunk_seen = true;
                          }});
        // An error status is still an answer: the result holds a value, and the caller must look
        // at the status. Failures are for transfers that did not come through.
        ASSERT_TRUE(answer) << url << ": " << answer.error().message;
        EXPECT_EQ(answer->status, status) << url;
        EXPECT_TRUE(answer->body.empty()) << url;
        EXPECT_FALSE(chunk_seen) << url;
    }
}

// Certificates, addresses and servers that break a limit: ordinary failures, soon.
TEST(WinHttpClient, RefusedAndHostileTransfersFailWithinTheLimits) {
    struct Case {
        std::string url;
        std::string ca;
        TransferLimits limits;
        std::string says;
        // The shortest time the case may take. It is set where a time limit has to do the work, so
        // that an early failure for another reason does not pass.
        std::chrono::milliseconds at_least{0};
    };
    TransferLimits unhurried = quick();
    // With no lowest speed, /trickle cannot be too slow, and the total time of 1500 ms is what
    // ends it. With quick() the same address fails on its speed.
    unhurried.min_bytes_per_second = 0;
    unhurried.slow_window = 5s;
    unhurried.total_time = 1500ms;
    // The body limits are chosen at their edges: body.bin has 300000 bytes, so 299999 is one too
    // few. A refused scheme or certificate is tried both directly and behind a redirect, because
    // the checks have to be made again for each new address.
    const Case cases[] = {
        {at("/status/204"), "", quick(), "certificate"},
        {at("/files/body.bin"), "", quick(), "certificate"},
        // WinHTTP lets an unknown root through to the client's own check of the chain.
        {at("/files/body.bin"), stranger_ca_file, quick(),
         "the transfer failed: the server's certificate is not trusted"},
        {at("/redirect?to=/status/204"), pki + "\\missing.pem", quick(), "missing.pem"},
        // Trusted, but for another name. (Under Wine, WinHTTP refuses it with no reason given.)
        {"https://localhost:" + misnamed_port + "/status/204", ca_file, quick(), "certificate"},
        {at("/redirect?to=https://localhost:" + misnamed_port + "/status/204"), ca_file, quick(),
         "certificate"},
        {"http://127.0.0.1:" + port + "/status/204", ca_file, quick(), "not an HTTPS address"},
        {at("/redirect?to=http://127.0.0.1:" + port + "/status/204"), ca_file, quick(),
         "the transfer failed: a redirect was refused: not an HTTPS address"},
        {at("/redirect?to=ftp://127.0.0.1/x"), ca_file, quick(), "not an HTTPS address"},
        {at("/redirect-loop"), ca_file, quick(), "the transfer failed: more than 10 redirects"},
        {at("/huge"), ca_file, quick(1 << 30), "the response is larger than 1073741824 bytes"},
        {at("/flood"), ca_file, quick(), "the response is larger than 1048576 bytes"},
        {at("/files/body.bin"), ca_file, quick(299999), "the response is larger than 299999 bytes"},
        {at("/stall"), ca_file, quick(), "the transfer failed: too slow", 1s},
        {at("/trickle"), ca_file, quick(), "the transfer failed: too slow", 1s},
        {at("/trickle"), ca_file, unhurried,
         "the transfer failed: it took longer than the time allowed", 1500ms},
        {"https://127.0.0.1:" + silent_port + "/", ca_file, quick(),
         "the transfer failed: no connection within 1000 ms", 1s},
    };
    for (const auto& each : cases) {
        bool chunk_seen = false;
        const auto start = Clock::now();
        auto answer = client(each.ca).get(
            {.url = each.url, .accept = "*/*", .limits = each.limits, .on_chunk = [&](auto) {
                 chunk_seen = true;
             }});
        const auto took = Clock::now() - start;
        ASSERT_FALSE(answer) << each.url;
        EXPECT_NE(answer.error().message.find(each.says), std::string::npos)
            << each.url << ": " << answer.error().message;
        // The 50 ms allow for timers that fire a little early. A case with a limit of 1 s must
        // take between 950 ms and 4 s, and one without a shortest time must fail within 3 s.
        EXPECT_GE(took, each.at_least - 50ms) << each.url;
        EXPECT_LT(took, each.at_least + 3s) << each.url;
        if (each.says.find("larger than 1073741824") != std::string::npos) {
            EXPECT_FALSE(chunk_seen) << "refused on its announced length, before a byte";
        }
    }
}

TEST(WinHttpClient, RedirectsStopAfterTen) {
    const std::string first = R"("path": "/redirect-loop?counted")";
    // The closing quote matters: it keeps this text from matching the first request, whose path
    // goes on with "?counted".
    const std::string again = R"("path": "/redirect-loop")";
    // Other tests ask for /redirect-loop too, so the counts below are differences from this state
    // of the log.
    const std::string before = requests_log();
    auto answer = client().get(
        {.url = at("/redirect-loop?counted"), .accept = "*/*", .limits = quick(), .on_chunk = {}});
    ASSERT_FALSE(answer);
    // Its own request, then ten redirects to /redirect-loop, without the query.
    const std::string after = requests_log();
    EXPECT_EQ(count_of(after, first) - count_of(before, first), 1u);
    // Eleven requests in all: the eleventh redirect is refused without being followed.
    EXPECT_EQ(count_of(after, again) - count_of(before, again), 10u);
}

TEST(WinHttpClient, AStopEndsATransferInFlight) {
    // This hides the function patient() inside the test. Each time limit is far above the 2 s
    // allowed below, so just the stop can end the transfer soon enough.
    TransferLimits patient = quick(1 << 30);
    patient.connect_timeout = 60s;
    patient.slow_window = 60s;
    patient.total_time = 120s;
    // Waiting for the body, and still in the TLS handshake.
    for (const auto& url : {at("/stall"), "https://127.0.0.1:" + silent_port + "/"}) {
        // A stop cannot be taken back, so each address gets its own source. It is declared before
        // the thread that refers to it, and the thread, destroyed first, is joined while the
        // source still exists.
        std::stop_source stop;
        std::jthread stopper([&] {
            // The delay lets the transfer get as far as its wait, so the stop has to break into a
            // blocked call and is not merely noticed at the start.
            std::this_thread::sleep_for(300ms);
            stop.request_stop();
        });
        const auto start = Clock::now();
        auto answer = client(ca_file, stop.get_token())
                          .get({.url = url, .accept = "*/*", .limits = patient, .on_chunk = {}});
        ASSERT_FALSE(answer) << url;
        EXPECT_EQ(answer.error().message, "the transfer was stopped") << url;
        // Measured from before the 300 ms delay, which leaves about 1.7 s for the client to react.
        EXPECT_LT(Clock::now() - start, 2s) << url;
    }
}

}  // namespace
}  // namespace pindrel::platform
