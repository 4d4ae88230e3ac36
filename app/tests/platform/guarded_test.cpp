#include "platform/guarded.hpp"

#include <gtest/gtest.h>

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

TEST(Guarded, WhatIsNoStandardExceptionIsCaughtToo) {
    testing::internal::CaptureStderr();
    bool ran = false;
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

}  // namespace
}  // namespace pindrel::platform
