/*
 * Passes invented times to `take` and checks each answer, so no test has to wait. Times only rise,
 * since a limiter carries its state from call to call.
 */
#include <gtest/gtest.h>

#include "platform/rate_limit.hpp"

using pindrel::platform::RateLimit;
using namespace std::chrono_literals;

TEST(RateLimit, ABurstThenOneForEachInterval) {
    const RateLimit::Clock::time_point t0{};
    RateLimit limit(3, 5s);
    // At 5000 ms one take has been earned and is spent, so 5001 ms fails. By 30000 ms five more
    // intervals have passed, yet only three takes succeed.
    const struct {
        std::chrono::milliseconds at;
        bool allowed;
    } events[] = {
        {0ms, true},      {10ms, true},    {20ms, true},     // the burst
        {30ms, false},    {4999ms, false},                   // nothing earned yet
        {5000ms, true},   {5001ms, false},                   // one per interval
        {30000ms, true},  {30001ms, true}, {30002ms, true},  // a full bucket again, no more
        {30003ms, false},
    };
    for (const auto& e : events)
        EXPECT_EQ(limit.take(t0 + e.at), e.allowed) << "at " << e.at.count() << " ms";
}

TEST(RateLimit, OneAtATime) {
    const RateLimit::Clock::time_point t0{};
    RateLimit limit(1, 1s);
    EXPECT_TRUE(limit.take(t0));
    for (int i = 1; i < 10; ++i) EXPECT_FALSE(limit.take(t0 + i * 100ms));
    EXPECT_TRUE(limit.take(t0 + 1s));
    EXPECT_FALSE(limit.take(t0 + 1s + 1ms));
    EXPECT_TRUE(limit.take(t0 + 5s));
}
