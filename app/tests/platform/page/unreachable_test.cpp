/*
 * Checks the address of the page shown when a web page fails to load, and the waits between
 * retries. The failed page travels inside that address as a percent-encoded query value beside a
 * reason, and the first two tests hold writing and reading to one exact spelling. Later tests
 * build such addresses and pass them to narrower functions: one yields the page only if it is a
 * web page, another also weighs other loads under way. RetrySchedule is a separate object that
 * hands out waits, so nothing here sleeps.
 */
#include <gtest/gtest.h>

#include "platform/page/unreachable.hpp"
#include "platform/percent_encoding.hpp"

using pindrel::platform::LoadFailure;
using pindrel::platform::percent_decode;
using pindrel::platform::percent_encode;
using pindrel::platform::RetrySchedule;
using pindrel::platform::unreachable_page_address;
using pindrel::platform::unreachable_page_target;
using pindrel::platform::unreachable_web_page;
using namespace std::chrono_literals;

namespace {

// Ends in a slash because the page's file name is appended to it directly when the tests build the
// expected prefix.
constexpr std::string_view local = "pindrel://localhost/";

}  // namespace

// Awkward addresses come back whole from the address of the page that stands for them, with
// each reason; nothing in the query is left for a parser to take apart.
TEST(Unreachable, TheAddressCarriesThePageBack) {
    // Each entry could confuse a reader of the query: raw "&page=" and "&reason=" text, fragments,
    // bytes outside ASCII, broken escapes, an address of the unreachable page itself, and nothing
    // at all.
    const std::string pages[] = {
        "https://acme.pindrel.app/app?source=desktop#inbox",
        "http://localhost:8080/a b/%41+&page=javascript:alert(1)&reason=certificate",
        "https://acme.pindrel.app/app?page=https://evil.example/&x=1#frag#more",
        "https://xn--bcher-kva.example/\xc3\xbc\xe2\x80\xa6\"'<>",
        "https://b\u00fccher.example/%zz%",
        "pindrel://localhost/unreachable.html?page=x&reason=no-answer",
        "",
    };
    // The word in the address is not always the enumerator's name: bad_certificate is written
    // "certificate", and the next test expects "bad_certificate" to be turned down.
    const std::pair<LoadFailure, std::string_view> failures[] = {
        {LoadFailure::no_network, "no-network"},
        {LoadFailure::no_answer, "no-answer"},
        {LoadFailure::bad_certificate, "certificate"},
    };
    for (const auto& page : pages) {
        for (const auto& [failure, reason] : failures) {
            const std::string shown = unreachable_page_address(local, page, failure);
            const std::string prefix = std::string(local) + "unreachable.html?page=";
            const std::string suffix = "&reason=" + std::string(reason);
            // Has to stop the test on a mismatch: the substr() below starts at prefix.size() and
            // throws if the address is shorter than that.
            ASSERT_TRUE(shown.starts_with(prefix) && shown.ends_with(suffix)) << shown;
            // Cuts by length instead of searching for "&reason=", so the check does not depend on
            // the page's own "&reason=" having been escaped. For the empty page the length comes
            // to 0 and the value is "".
            const std::string value =
                shown.substr(prefix.size(), shown.size() - prefix.size() - suffix.size());
            // Unreserved characters and "%" are the whole permitted alphabet. A raw "&", "=" or
            // "#" here would end the value early and lose the rest of the page.
            EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                              "0123456789-._~%"),
                      std::string::npos)
                << shown;
            EXPECT_EQ(percent_decode(value), page) << shown;
            // Reads the whole address, where the line above decodes only the value cut out by
            // hand; both must give the same bytes.
            EXPECT_EQ(unreachable_page_target(local, shown), page) << shown;
        }
    }
    // Spelled out as a literal so that a mistake shared by the encoder and the decoder, which a
    // round trip would hide, still shows: ":" becomes %3A, "&" becomes %26 and "#" becomes %23.
    EXPECT_EQ(
        unreachable_page_address(local, "https://a.example/x?y=1&z#f", LoadFailure::no_answer),
        "pindrel://localhost/unreachable.html?page=https%3A%2F%2Fa.example%2Fx%3Fy%3D1%26z"
        "%23f&reason=no-answer");
}

// Only what unreachable_page_address() writes is ours.
TEST(Unreachable, AnythingElseStandsForNoPage) {
    const std::string_view page =
        "pindrel://localhost/unreachable.html?page=https%3A%2F%2Fa.example";
    // Shows that the base address is accepted once a reason follows, so the near copies below are
    // refused for what they change and not for the part they share.
    ASSERT_EQ(unreachable_page_target(local, std::string(page) + "&reason=no-answer"),
              "https://a.example");
    // Reading is stricter than percent_decode(), which takes "%41" and lower-case hex digits. Here
    // "%41" is refused because the writer leaves "A" plain, and "%3a" because it writes "%3A", so
    // each page and reason has one accepted address.
    for (std::string_view shown : {
             // other pages and origins
             "https://acme.pindrel.app/app",
             "pindrel://localhost/index.html",
             "pindrel://localhost/stopped.html?page=https%3A%2F%2Fa.example",
             "https://evil.example/unreachable.html?page=https%3A%2F%2Fa.example&reason=no-answer",
             "pindrel://other/unreachable.html?page=https%3A%2F%2Fa.example&reason=no-answer",
             "pindrel://localhost:1/unreachable.html?page=https%3A%2F%2Fa.example&reason=no-answer",
             "pindrel://localhost/x/unreachable.html?page=https%3A%2F%2Fa.example&reason=no-answer",
             // missing or extra parameters, another order, a fragment
             "pindrel://localhost/unreachable.html",
             "pindrel://localhost/unreachable.html?page=https%3A%2F%2Fa.example",
             "pindrel://localhost/unreachable.html?reason=no-answer&page=https%3A%2F%2Fa.example",
             "pindrel://localhost/unreachable.html?page=https%3A%2F%2Fa.example&reason=no-answer&x",
             "pindrel://localhost/unreachable.html?page=https%3A%2F%2Fa.example&reason=no-answer&"
             "page=https%3A%2F%2Fb.example",
             "pindrel://localhost/"
             "unreachable.html?page=https%3A%2F%2Fa.example&x=1&reason=no-answer",
             "pindrel://localhost/unreachable.html?page=https%3A%2F%2Fa.example&&reason=no-answer",
             "pindrel://localhost/unreachable.html?page=https%3A%2F%2Fa.example&reason=no-answer#x",
             "pindrel://localhost/unreachable.html?page=https://a.example&reason=no-answer",
             // unknown reasons
             "pindrel://localhost/unreachable.html?page=https%3A%2F%2Fa.example&reason=",
             "pindrel://localhost/unreachable.html?page=https%3A%2F%2Fa.example&reason=No-answer",
             "pindrel://localhost/unreachable.html?page=https%3A%2F%2Fa.example&reason=no_answer",
             "pindrel://localhost/unreachable.html?page=https%3A%2F%2Fa.example&reason=bad_"
             "certificate",
             "pindrel://localhost/"
             "unreachable.html?page=https%3A%2F%2Fa.example&reason=no-answer%20",
             "pindrel://localhost/unreachable.html?page=https%3A%2F%2Fa.example&page=no-answer",
             // bad or differently written escapes
             "pindrel://localhost/unreachable.html?page=a%2&reason=no-answer",
             "pindrel://localhost/unreachable.html?page=a%&reason=no-answer",
             "pindrel://localhost/unreachable.html?page=a%zz&reason=no-answer",
             "pindrel://localhost/unreachable.html?page=https%3a%2f%2fa.example&reason=no-answer",
             "pindrel://localhost/unreachable.html?page=%41&reason=no-answer",
             "pindrel://localhost/unreachable.html?page=a+b&reason=no-answer",
             "pindrel://localhost/unreachable.html?page=a b&reason=no-answer",
         })
        EXPECT_EQ(unreachable_page_target(local, shown), std::nullopt) << shown;
}

// What the application retries is what the page's "Try again" loads: a web page, never a script
// address or a local page, which the application's own load would reach.
TEST(Unreachable, OnlyWebPagesAreRetried) {
    // The flag says whether the page may be retried. The scheme is compared without regard to
    // case, and a web scheme alone is not enough: "https:" has no host and is refused.
    const std::pair<std::string_view, bool> pages[] = {
        {"https://acme.pindrel.app/app?source=desktop#inbox", true},
        {"http://localhost:8080/app", true},
        {"HTTPS://Acme.Example/", true},
        {" https://acme.example/", true},  // as an address parser reads it, and the page too
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {" javascript:alert(1)", false},
        {"pindrel://localhost/settings.html", false},
        {"pindrel://localhost/unreachable.html?page=javascript%3Ax&reason=no-answer", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<script>x</script>", false},
        {"blob:https://acme.example/0", false},
        {"about:blank", false},
        {"mailto:a@example.com", false},
        {"https:", false},
        {"//acme.example/", false},
        {"acme.example", false},
        {"", false},
    };
    for (const auto& [page, web] : pages) {
        const std::string shown = unreachable_page_address(local, page, LoadFailure::no_answer);
        // Even a script address is read back here, so a nullopt from the next check comes from the
        // test for a web page and not from an address that could not be read.
        ASSERT_EQ(unreachable_page_target(local, shown), page) << "read back whole";
        EXPECT_EQ(unreachable_web_page(local, shown),
                  web ? std::optional<std::string>(page) : std::nullopt)
            << page;
    }
    // A web address by itself yields nothing; it has to be wrapped in the unreachable page's
    // address.
    EXPECT_EQ(unreachable_web_page(local, "https://acme.example/"), std::nullopt);
}

// The schedule keeps its position between calls: each next() returns the current wait and moves
// on, until the last wait, which then repeats. Only reset() goes back to the first.
TEST(RetrySchedule, FiveTenThirtyThenEveryMinute) {
    RetrySchedule schedule;
    const std::chrono::seconds expected[] = {5s, 10s, 30s, 60s, 60s, 60s, 60s};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(schedule.next(), expected[i]) << "retry " << i + 1;
    // Far more calls than there are distinct waits: the position must stay on the last one instead
    // of running past the end.
    for (int i = 0; i < 10000; ++i) schedule.next();
    EXPECT_EQ(schedule.next(), 60s);

    // Starting over, also midway.
    schedule.reset();
    EXPECT_EQ(schedule.next(), 5s);
    EXPECT_EQ(schedule.next(), 10s);
    schedule.reset();
    for (auto wait : expected) EXPECT_EQ(schedule.next(), wait);
    RetrySchedule fresh;
    // Resetting a schedule that has handed out nothing changes nothing; the first wait is still
    // 5s.
    fresh.reset();
    EXPECT_EQ(fresh.next(), 5s);
}

// The unreachable page stands in for where the user meant to go: the application's load to the
// web before its redirects, never a local page the application was loading.
TEST(Unreachable, StandsInForTheApplicationsLoadToTheWeb) {
    using pindrel::platform::unreachable_stand_in_for;
    // An empty app_load means the application has no load of its own, so the failing address is
    // used. In the second case the load to acme was redirected to sso.example and failed there,
    // yet acme is expected, so that a retry begins at the start of the sign-in.
    struct Case {
        std::string_view app_load, failing, expected;
    } const cases[] = {
        {"", "https://acme.pindrel.app/sign-in", "https://acme.pindrel.app/sign-in"},
        {"https://acme.pindrel.app/", "https://sso.example/login", "https://acme.pindrel.app/"},
        {"pindrel://localhost/index.html", "https://acme.pindrel.app/",
         "https://acme.pindrel.app/"},
        {"pindrel://localhost/unreachable.html?page=x&reason=no-answer", "https://a.example/",
         "https://a.example/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unreachable_stand_in_for(local, c.app_load, c.failing), c.expected)
            << c.app_load << " / " << c.failing;
}

// A retry goes ahead only on the unreachable page, for a web page, and not over another load
// under way; a retry of the same page under way starts afresh.
TEST(Unreachable, ARetryGivesWayToOtherLoads) {
    using pindrel::platform::unreachable_retry;
    const std::string page = "https://acme.pindrel.app/app";
    const std::string shown = unreachable_page_address(local, page, LoadFailure::no_network);
    // With page_loading set, the outcome hangs on app_load: equal to the page, the retry goes
    // ahead; empty, the load under way is not the application's and the retry gives way. A
    // different app_load blocks it even when page_loading is false.
    struct Case {
        std::string shown;
        std::string_view app_load;
        bool page_loading;
        bool retried;
    } const cases[] = {
        {shown, "", false, true},
        {shown, page, false, true},
        {shown, page, true, true},
        {shown, "pindrel://localhost/index.html", false, false},
        {shown, "https://acme.pindrel.app/other", false, false},
        {shown, "", true, false},
        {"https://acme.pindrel.app/app", "", false, false},
        {unreachable_page_address(local, "javascript:alert(1)", LoadFailure::no_answer), "", false,
         false},
        {"pindrel://localhost/index.html", "", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unreachable_retry(local, c.shown, c.app_load, c.page_loading),
                  c.retried ? std::optional<std::string>(page) : std::nullopt)
            << c.shown << " / " << c.app_load << " / " << c.page_loading;
}
