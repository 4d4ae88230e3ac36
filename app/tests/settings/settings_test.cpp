/*
 * Checks the settings text format from both sides: a table of inputs goes through parse_settings,
 * and records go through serialize_settings, whose output is compared as text. Expected records
 * start from the defaults with the tested flags changed, so a flag that the input leaves out has
 * to keep its default. The two directions meet where serialized text is parsed again and must give
 * back the same record.
 */
#include <gtest/gtest.h>

#include <string>

#include "settings/settings.hpp"
#include "settings/settings_state.hpp"

using pindrel::settings::parse_settings;
using pindrel::settings::serialize_settings;
using pindrel::settings::Settings;
using pindrel::settings::SettingsState;

namespace {

// The member pointer picks the flag; the other six keep their defaults, so a parser that sets a
// neighbouring flag by mistake fails the comparison.
Settings with(bool Settings::*field, bool value) {
    Settings s;
    s.*field = value;
    return s;
}

// The input is a std::string because one case holds a NUL: built with length 3 it keeps all three
// bytes, where a C string would end after "{}".
struct FileCase {
    const char* name;
    std::string bytes;
    std::optional<Settings> expected;  // nothing: the file is rejected
};

const Settings all_off{false, false, false, false, false, false, false};

// All opening brackets come first, then all closing ones: deep(3, '[', ']') gives "[[[]]]". At
// 100000 levels, a parser that recursed once per level could exhaust the stack.
std::string deep(std::size_t levels, char open, char close) {
    return std::string(levels, open) + std::string(levels, close);
}

}  // namespace

// A flag takes only true or false, and a known key given twice rejects the file even when both
// values agree, while unknown keys may repeat. The array form fills the flags by position:
// "[false]" turns off the first, start_minimized, and leaves the other six at their defaults, but
// an eighth element rejects the file.
TEST(SettingsFile, ReadsTheRecordOrRejectsTheFile) {
    const FileCase cases[] = {
        {"empty object", "{}", Settings{}},
        {"one flag", R"({"close_to_tray": false})", with(&Settings::close_to_tray, false)},
        {"all seven off", serialize_settings(all_off), all_off},
        {"number for a flag", R"({"close_to_tray": 0})", std::nullopt},
        {"string for a flag", R"({"close_to_tray": "false"})", std::nullopt},
        {"null for a flag", R"({"notifications": null})", std::nullopt},
        {"object for a flag", R"({"notifications": {}})", std::nullopt},
        {"array for a flag", R"({"notifications": [false]})", std::nullopt},
        {"duplicate key", R"({"close_to_tray": false, "close_to_tray": true})", std::nullopt},
        {"duplicate with same value", R"({"notify_app": true, "notify_app": true})", std::nullopt},
        {"unknown key skipped with any value",
         R"({"theme": {"a": [1, 2, {"notify_calls": 5}]}, "notify_calls": false})",
         with(&Settings::notify_calls, false)},
        {"unknown key twice is fine", R"({"x": 1, "x": 2})", Settings{}},
        {"key case matters", R"({"Close_To_Tray": false})", Settings{}},
        {"nested known name is not a flag", R"({"a": {"close_to_tray": false}})", Settings{}},
        {"trailing text", "{} x", std::nullopt},
        {"second value", "{} {}", std::nullopt},
        {"trailing whitespace", "{}  \n\r\n\t ", Settings{}},
        {"leading whitespace", " \n\t{\"notify_app\":false}", with(&Settings::notify_app, false)},
        {"form feed is not JSON whitespace", "{}\f", std::nullopt},
        {"byte order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"comment", "{} // note", std::nullopt},
        {"empty file", "", std::nullopt},
        {"only whitespace", "  \n", std::nullopt},
        {"null", "null", std::nullopt},
        {"number", "1", std::nullopt},
        {"string", "\"{}\"", std::nullopt},
        {"true", "true", std::nullopt},
        {"malformed", R"({"close_to_tray": false,})", std::nullopt},
        {"unterminated", R"({"close_to_tray": false)", std::nullopt},
        {"array, first element", "[false]", with(&Settings::start_minimized, false)},
        {"array, seven", "[true,true,true,true,true,true,false]",
         with(&Settings::notify_updates, false)},
        {"array, empty", "[]", Settings{}},
        {"array, eight elements", "[true,true,true,true,true,true,true,true]", std::nullopt},
        {"array, non-boolean", "[1]", std::nullopt},
        {"array, nested", "[[false]]", std::nullopt},
        {"invalid UTF-8 in an unknown key", "{\"\xff\xfe\": 1}", std::nullopt},
        {"invalid UTF-8 in a skipped value", "{\"x\": \"\xc3\x28\"}", std::nullopt},
        {"NUL byte after the value", std::string("{}\0", 3), std::nullopt},
        {"deep nesting under an unknown key", "{\"x\":" + deep(100000, '[', ']') + "}", Settings{}},
        {"deep nesting at the top", deep(100000, '{', '}'), std::nullopt},
        {"unclosed deep nesting", std::string(100000, '['), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are optionals, so a rejected file (no value) is never equal to one that
        // parses to the default record.
        EXPECT_EQ(parse_settings(c.bytes), c.expected);
    }
}

TEST(SettingsFile, IsWrittenByteForByte) {
    // The text ends at the closing brace, with no line break after it.
    EXPECT_EQ(serialize_settings(Settings{}),
              "{\n"
              "  \"start_minimized\": true,\n"
              "  \"close_to_tray\": true,\n"
              "  \"notifications\": true,\n"
              "  \"notify_messages\": true,\n"
              "  \"notify_calls\": true,\n"
              "  \"notify_app\": true,\n"
              "  \"notify_updates\": true\n"
              "}");
    // One flag from the middle and the last one, because the last line is written without a comma.
    Settings mixed;
    mixed.close_to_tray = false;
    mixed.notify_updates = false;
    const std::string written = serialize_settings(mixed);
    EXPECT_NE(written.find("  \"close_to_tray\": false,\n"), std::string::npos);
    EXPECT_TRUE(written.ends_with("  \"notify_updates\": false\n}"));
    EXPECT_EQ(parse_settings(written), mixed);
}
