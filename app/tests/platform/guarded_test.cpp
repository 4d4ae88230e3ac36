/*
 * Checks how three wrappers around a callable deal with an exception. One logs a line to stderr
 * and answers a fallback, one logs and comes back empty, and one hands the exception's text to a
 * second callable and logs nothing. What is logged matters as much as what is answered, so each
 * test captures stderr around the call. GoogleTest allows one capture at a time, so each must be
 * read before the next begins.
 */
#include "platform/guarded.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace pindrel::platform {
namespace {

TEST(Guarded, AThrowingBodyAnswersTheFallbackAndLogsOneLineNamingThePlace) {
    testing::internal::CaptureStderr();
    const int answer =
        guarded("a tray event", 7, []() -> int { throw std::runtime_error("no such item"); });
    EXPECT_EQ(answer, 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pindrel: a tray event failed: no such item\n");
}

// A C caller's answer is often wider than what the body says (LRESULT against bool): the
// fallback reaches it whole.
TEST(Guarded, TheFallbackIsAnsweredInTheCallersType) {
    testing::internal::CaptureStderr();
    // The result has to be long, not the body's bool: passed through bool, -1 would come back as
    // 1. An int carries no text, so the logged line ends after "failed".
    const long answer = guarded("a window message", -1L, []() -> bool { throw 1; });
    EXPECT_EQ(answer, -1L);
    EXPECT_EQ(guarded("a window message", -1L, [] { return true; }), 1L);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pindrel: a window message failed\n");
}

TEST(Guarded, WhatIsNoStandardExceptionIsCaughtToo) {
    testing::internal::CaptureStderr();
    bool ran = false;
    // The form without a fallback, for a body that returns nothing.
    guarded("a page call", [&] {
        ran = true;
        throw 42;
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pindrel: a page call failed\n");
}

TEST(Guarded, ABodyThatReturnsIsAnsweredAndSaysNothing) {
    testing::internal::CaptureStderr();
    const std::string answer =
        guarded("a window message", std::string("fallback"), [] { return std::string("done"); });
    EXPECT_EQ(answer, "done");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Guarded, AnAttemptTellsAFailureFromEveryAnswerAndLogsOnlyTheFailure) {
    testing::internal::CaptureStderr();
    // An empty answer is an answer: only a throw is a failure.
    const auto empty = attempted("command get_settings", [] { return std::optional<int>(); });
    // The outer optional says whether the body returned, the inner one is what it returned.
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    const auto failed = attempted("command close_settings", []() -> std::optional<int> {
        throw std::runtime_error("broken");
    });
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pindrel: command close_settings failed: broken\n");
}

TEST(Guarded, AnAnswerToAFailureHearsWhatItSaidAndLogsNothing) {
    struct Case {
        std::function<std::string()> body;
        std::string answer;
    };
    // The handler gets null when the thrown value is no standard exception, as with the 7.
    const Case cases[] = {
        {[] { return std::string("made"); }, "made"},
        {[]() -> std::string { throw std::runtime_error("no folder"); }, "failed: no folder"},
        {[]() -> std::string { throw 7; }, "failed: (nothing said)"},
    };
    for (const auto& each : cases) {
        testing::internal::CaptureStderr();
        const std::string answer = answered(each.body, [](const char* what) {
            return std::string("failed: ") + (what ? what : "(nothing said)");
        });
        EXPECT_EQ(answer, each.answer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

}  // namespace
}  // namespace pindrel::platform
