#include <gtest/gtest.h>

#include "platform/app_load.hpp"

using pindrel::platform::AppLoad;

// A page that cancels the application's load again and again: loaded again, then its process
// is ended once, then the window gives up; a new load starts counting afresh.
TEST(AppLoad, AgainThenEndThePageThenGiveUp) {
    AppLoad load;
    for (int round = 0; round < 2; ++round) {
        load.start();
        for (int cancelled = 1; cancelled <= AppLoad::max_tries + 1; ++cancelled) {
            const auto expected = cancelled > AppLoad::max_tries ? AppLoad::Step::give_up
                                  : cancelled == AppLoad::tries_before_ending_the_page
                                      ? AppLoad::Step::end_the_page_and_load_again
                                      : AppLoad::Step::load_again;
            EXPECT_EQ(load.cancelled(), expected) << "cancelled " << cancelled << " times";
        }
    }
}
