// The web-platform-tests URL data, read from the shared folder beside the repository.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/url/url.hpp"
#include "test_folder.hpp"
#include "test_paths.hpp"

namespace {

using nlohmann::json;
using pindrel::url::parse;

// Inputs whose expected result follows a newer Unicode IDNA mapping (UTS #46 for Unicode 15.1
// and later) than ICU 72 (Unicode 15.0), which WebKitGTK here uses too. For these the parser
// must answer what ICU 72 answers, as the engine does. Keyed by the input as the data holds it
// (hosts for toascii.json, whole URLs for urltestdata.json).
const std::map<std::string, std::string, std::less<>> newer_idna_than_icu72 = {
    // toascii.json
    {"xn--a", "ICU 72: invalid ACE label (a Punycode label that decodes to ASCII)"},
    {"xn--a.xn--zca", "ICU 72: invalid ACE label in xn--a"},
    {"xn--ls8h=", "ICU 72: Punycode error"},
    {"xn--1ug.example", "ICU 72: CONTEXTJ error on the U+200D the label decodes to"},
    {"xn--a-yoc", "ICU 72: Bidi error on the decoded label"},
    {"xn--zn7c.com", "ICU 72: disallowed code point in the decoded label"},
    {"xn--0.com", "ICU 72: Punycode error"},
    {"look\u180Eout.net", "U+180E is ignored since Unicode 15.1, disallowed in ICU 72"},
    {"look\u206Bout.net", "U+206B is ignored since Unicode 15.1, disallowed in ICU 72"},
    {"\u04C0.com", "U+04C0 is mapped since Unicode 15.1, disallowed in ICU 72"},
    {"\U0002F868.com", "U+2F868 is mapped to U+36FC since Unicode 15.1, disallowed in ICU 72"},
    {"\u2183.com", "U+2183 is mapped to U+2184 since Unicode 15.1, disallowed in ICU 72"},
    {"\u1E9E.com", "U+1E9E maps to U+00DF since Unicode 15.1, to \"ss\" in ICU 72"},
    {"\u1E9E.foo.com", "U+1E9E maps to U+00DF since Unicode 15.1, to \"ss\" in ICU 72"},
    // urltestdata.json: xn--pokxncvks decodes to compatibility characters (circled and squared
    // forms) that ICU 72 rejects in an A-label; "xn--" alone is an invalid ACE label there.
    {"http://a.b.c.xn--pokxncvks", "ICU 72: invalid ACE label"},
    {"http://10.0.0.xn--pokxncvks", "ICU 72: invalid ACE label"},
    {"http://a.b.c.XN--pokxncvks", "ICU 72: invalid ACE label"},
    {"http://a.b.c.Xn--pokxncvks", "ICU 72: invalid ACE label"},
    {"http://10.0.0.XN--pokxncvks", "ICU 72: invalid ACE label"},
    {"http://10.0.0.xN--pokxncvks", "ICU 72: invalid ACE label"},
    {"file://xn--/p", "ICU 72: invalid ACE label"},
    {"https://xn--/", "ICU 72: invalid ACE label"},
};

std::filesystem::path wpt_dir() {
    return PINDREL_WPT_DIR;
}

// The data escapes lone surrogates (\uD800), which a JavaScript string can hold but UTF-8 cannot;
// a browser turns them into U+FFFD on the way into the parser, and so does this.
std::string replace_lone_surrogates(const std::string& text) {
    // Works on the raw JSON text, before any parsing, so every escape is still spelled out as a
    // backslash and what follows it.
    std::string out;
    out.reserve(text.size());
    const auto unit = [&](std::size_t i) -> long {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
        return std::strtol(text.substr(i + 2, 4).c_str(), nullptr, 16);
    };
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        long u = unit(i);
        if (u < 0xD800 || u > 0xDFFF) {
            out.append(text, i, 2);
            i += 2;
            continue;
        }
        long next = unit(i + 6);
        if (u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            out.append(text, i, 12);
            i += 12;
        } else {
            out += "\uFFFD";
            i += 6;
        }
    }
    return out;
}

// Empty only when the file does not exist; malformed JSON throws instead. The surrogates have to
// be replaced first, because nlohmann::json rejects a lone one as a parse error.
std::optional<json> load(const char* name) {
    auto path = wpt_dir() / name;
    if (!std::filesystem::exists(path)) return std::nullopt;
    return json::parse(replace_lone_surrogates(pindrel::test_support::read_text(path)));
}

// Only the exact value "true" counts; an unset variable or "1" does not.
bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

// A macro rather than a function because FAIL and GTEST_SKIP return from the function they stand
// in, which has to be the test itself. It also declares var in the test's scope. In CI, FAIL
// returns first, so absent data cannot pass there as a skip.
#define LOAD_OR_SKIP(var, name)                                                           \
    auto var = load(name);                                                                \
    if (!var) {                                                                           \
        if (in_ci()) FAIL() << "missing " << (wpt_dir() / name) << " (required in CI)";   \
        GTEST_SKIP() << "no " << (wpt_dir() / name) << ": the shared WPT data is absent"; \
    }

}  // namespace

TEST(UrlConformance, UrlTestData) {
    LOAD_OR_SKIP(data, "urltestdata.json");
    int passed = 0, total = 0, excepted = 0;
    for (const auto& test : *data) {
        // Entries that are not objects hold no case and stay out of the total.
        if (!test.is_object()) continue;
        ++total;
        const std::string input = test["input"];
        SCOPED_TRACE("input: " + input + " base: " + test["base"].dump());
        std::optional<pindrel::url::Url> base;
        if (!test["base"].is_null()) {
            base = parse(test["base"].get<std::string>());
            // Ends the whole test, not just this case, since the base is a precondition of the
            // case and not its subject.
            ASSERT_TRUE(base) << "base must parse";
        }
        auto url = parse(input, base ? &*base : nullptr);
        // Looked up by input alone, whatever the base, and before the expected result is read,
        // because for these inputs the data's answer does not apply.
        if (auto exception = newer_idna_than_icu72.find(input);
            exception != newer_idna_than_icu72.end()) {
            // A listed input must fail to parse. Once it parses, the test fails and shows that its
            // entry in the map is out of date.
            EXPECT_FALSE(url) << "listed as an ICU 72 exception, yet it parses: "
                              << exception->second;
            ++excepted;
            continue;
        }
        if (test.value("failure", false)) {
            // The streamed text is evaluated only when the expectation fails, which is when url
            // holds a value to dereference.
            EXPECT_FALSE(url) << "parsed as " << url->href();
            passed += !url;
            continue;
        }
        if (!url) {
            // Not fatal, so the remaining cases still run; the continue keeps the empty url from
            // being dereferenced below.
            ADD_FAILURE() << "failed to parse";
            continue;
        }
        const std::pair<const char*, std::string> fields[] = {
            {"href", url->href()},       {"protocol", url->protocol()},
            {"username", url->username}, {"password", url->password},
            {"host", url->host_text()},  {"hostname", url->hostname()},
            {"port", url->port_text()},  {"pathname", url->pathname()},
            {"search", url->search()},   {"hash", url->hash()},
            {"origin", url->origin()},
        };
        bool all = true;
        for (const auto& [name, actual] : fields) {
            // A case may leave out a field, and only the fields it names are compared.
            if (!test.contains(name)) continue;
            EXPECT_EQ(actual, test[name].get<std::string>()) << name;
            all = all && actual == test[name].get<std::string>();
        }
        // Adds one only if every compared field matched, so a case with several wrong fields
        // reports each of them but is missed from the count once.
        passed += all;
    }
    // When the test succeeds, passed and excepted add up to total.
    std::printf("urltestdata.json: %d of %d cases pass, %d follow a newer IDNA than ICU 72\n",
                passed, total, excepted);
}

TEST(UrlConformance, ToAscii) {
    LOAD_OR_SKIP(data, "toascii.json");
    int passed = 0, total = 0, excepted = 0;
    for (const auto& test : *data) {
        if (!test.is_object()) continue;
        ++total;
        const std::string input = test["input"];
        SCOPED_TRACE("input: " + input);
        // Only the host comes from the data; the scheme and path are fixed so that a failure to
        // parse points at the host.
        auto url = parse("https://" + input + "/x");
        std::optional<std::string> actual;
        if (url) actual = url->hostname();
        // Null output in the data means the host must be refused. It stays empty here, just as
        // actual does when parsing fails.
        std::optional<std::string> expected;
        if (!test["output"].is_null()) expected = test["output"].get<std::string>();
        if (auto exception = newer_idna_than_icu72.find(input);
            exception != newer_idna_than_icu72.end()) {
            // Weaker than the check in UrlTestData: a listed host may parse as long as its result
            // differs from the data. U+1E9E needs this, since ICU 72 maps it to "ss" and does not
            // refuse it.
            EXPECT_NE(actual, expected)
                << "listed as an ICU 72 exception, yet it passes: " << exception->second;
            ++excepted;
            continue;
        }
        // Comparing the optionals covers both outcomes: two empty ones are equal, and an empty one
        // never equals a hostname.
        EXPECT_EQ(actual, expected);
        passed += actual == expected;
    }
    std::printf("toascii.json: %d of %d cases pass, %d follow a newer IDNA than ICU 72\n", passed,
                total, excepted);
}
