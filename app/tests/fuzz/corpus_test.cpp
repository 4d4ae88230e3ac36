// Every input the fuzzers kept as worth keeping, replayed through the same targets; in the dev
// build that is under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "../../../tests/fuzz/targets.hpp"
#include "test_folder.hpp"
#include "test_paths.hpp"

namespace pindrel::fuzz {
namespace {

TEST(FuzzCorpus, EveryKeptInputPassesItsTarget) {
    const std::pair<const char*, std::function<void(std::string_view)>> targets[] = {
        {"url", url},           {"updater", updater},
        {"settings", settings}, {"permission_set", permission_set},
        {"bridge", bridge},
    };
    for (const auto& [name, target] : targets) {
        const std::filesystem::path folder = std::filesystem::path(PINDREL_FUZZ_CORPUS) / name;
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
        std::size_t replayed = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            SCOPED_TRACE(entry.path().string());
            target(test_support::read_text(entry.path()));  // aborts on a broken invariant
            ++replayed;
        }
        EXPECT_GT(replayed, 0u) << name;
    }
}

}  // namespace
}  // namespace pindrel::fuzz
