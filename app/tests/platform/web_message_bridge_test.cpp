/*
 * Checks both directions of the bridge's message format on plain strings, with no web view
 * involved. Posted text goes through read_web_message_call, which yields a call or nothing.
 * Outcomes go through web_message_answer, whose text is parsed again before it is compared. The id
 * links the two, as an answer repeats the id of the call it belongs to.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "platform/web_message_bridge.hpp"

using pindrel::platform::read_web_message_call;
using pindrel::platform::web_message_answer;

// What the bridge script posts is read back whole; anything else a page may post is no call.
TEST(WebMessageBridge, OnlyWellFormedCallsAreRead) {
    const auto call = read_web_message_call(
        R"({"pindrel":"invoke","id":7,"command":"get_settings","args":"{\"a\":[1,\"\\u00e9\"]}","oversized":false})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 7u);
    EXPECT_EQ(call->command, "get_settings");
    EXPECT_EQ(call->arguments, "{\"a\":[1,\"\\u00e9\"]}");
    EXPECT_FALSE(call->oversized);

    const auto large = read_web_message_call(
        R"({"pindrel":"invoke","id":9007199254740991,"command":"x","args":"","oversized":true})");
    ASSERT_TRUE(large);
    EXPECT_TRUE(large->oversized);
    // This is 2^53 - 1, the largest integer JavaScript counts to exactly; the list below has the
    // next number refused.
    EXPECT_EQ(large->id, 9007199254740991u);

    for (const char* message : {
             "",
             "not json",
             "[]",
             "\"a string\"",
             R"({"pindrel":"answer","id":1,"command":"x","args":"{}"})",
             R"({"id":1,"command":"x","args":"{}"})",
             R"({"pindrel":"invoke","command":"x","args":"{}"})",
             R"({"pindrel":"invoke","id":0,"command":"x","args":"{}"})",
             R"({"pindrel":"invoke","id":-1,"command":"x","args":"{}"})",
             R"({"pindrel":"invoke","id":1.5,"command":"x","args":"{}"})",
             R"({"pindrel":"invoke","id":"1","command":"x","args":"{}"})",
             R"({"pindrel":"invoke","id":9007199254740992,"command":"x","args":"{}"})",
             R"({"pindrel":"invoke","id":1,"command":7,"args":"{}"})",
             R"({"pindrel":"invoke","id":1,"command":"x","args":{}})",
             R"({"pindrel":"invoke","id":1,"command":"x"})",
         }) {
        SCOPED_TRACE(message);
        EXPECT_FALSE(read_web_message_call(message));
    }
}

TEST(WebMessageBridge, AnswersCarryTheCallsIdAndItsOutcome) {
    const auto value = nlohmann::json::parse(
        web_message_answer(3, nlohmann::ordered_json{{"theme", "dark"}, {"n", 1}}));
    // Compared as parsed values, so key order and spacing in the text do not matter.
    EXPECT_EQ(value,
              nlohmann::json::parse(
                  R"({"pindrel":"answer","id":3,"ok":true,"value":{"theme":"dark","n":1}})"));
    // The byte 0xff is not valid UTF-8, which JSON text must be, so the answer is expected to
    // carry U+FFFD in its place and still parse.
    const auto refused =
        nlohmann::json::parse(web_message_answer(4, std::unexpected(std::string("refused \xff"))));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["id"], 4);
    EXPECT_EQ(refused["error"], "refused \xef\xbf\xbd");
}
