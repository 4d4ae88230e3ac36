// The scripts compiled in are the files that the script tests run in a JavaScript engine, to the
// byte: so those tests speak for what ships. Read as C strings (as WebKit takes them), they end
// exactly where the file does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/page_scripts.hpp"
#include "test_folder.hpp"
#include "test_paths.hpp"

namespace pindrel::platform::page_scripts {
namespace {

TEST(EmbeddedPageScripts, AreTheTestedFilesToTheByte) {
    const std::pair<const char*, const char*> scripts[] = {
        {"web_message_bridge.js", web_message_bridge},
        {"webkit_bridge.js", webkit_bridge},
        {"clicks.js", clicks},
        {"badge_api.js", badge_api},
    };
    for (const auto& [name, embedded] : scripts) {
        SCOPED_TRACE(name);
        const std::filesystem::path path = std::filesystem::path(PINDREL_PAGE_SCRIPTS) / name;
        ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
        const std::string file = test_support::read_text(path);
        EXPECT_FALSE(file.empty());
        EXPECT_EQ(std::string_view(embedded), file);
    }
}

}  // namespace
}  // namespace pindrel::platform::page_scripts
