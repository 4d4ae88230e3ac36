// Camera and microphone: who may ask, the one question over the window, and the answers kept
// per origin in their file.
#include "platform/permissions/media_consent.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "assembled_app.hpp"
#include "assembly/workspace.hpp"
#include "common/build_config.hpp"
#include "settings/settings_commands.hpp"

using namespace pindrel;
using platform::AppHandle;
using platform::MediaChoice;
using platform::PageFacts;
using platform::QuestionAnswer;
using platform::null::NullBackend;
using test_support::AssembledApp;

namespace {

const std::string domain = build_config::service_domain;
const std::string acme_origin = "https://acme." + domain;
const std::string workspace = acme_origin + "/app?source=desktop";

// The main window's page, committed and shown, asking from its main frame.
PageFacts shown(const std::string& page, const std::string& window = "main") {
    return {window, page, true, page, false};
}

// One application over a configuration folder that outlives it: a later start reads what an
// earlier one kept.
class MediaApp {
  public:
    explicit MediaApp(const std::filesystem::path& config) : m_app(options(config)) {}
    static NullBackend::Options options(const std::filesystem::path& config) {
        NullBackend::Options options;
        options.config_home = config;
        return options;
    }
    void run(const std::function<void(const AppHandle&, NullBackend&, platform::null::NullWindow&)>&
                 actions) {
        m_app.run([&](const AppHandle& handle, NullBackend& backend) {
            actions(handle, backend, *backend.window("main"));
        });
    }

  private:
    AssembledApp m_app;
};

class MediaConsentTest : public ::testing::Test {
  protected:
    std::filesystem::path config() const { return m_folder.path() / "config"; }
    std::filesystem::path file() const {
        return config() / "com.pindrel.desktop" / std::string(platform::media_choices_file_name);
    }
    test_support::TestFolder m_folder;
};

}  // namespace

using PermissionQuestion = MediaConsentTest;

// Only the main frame of a web page the permission sets admit may ask; every other request is
// refused at once, with no question.
TEST_F(PermissionQuestion, OnlyMainFramesOfAdmittedWebPagesMayAsk) {
    const std::string granted = "http://localhost:8123";
    const struct {
        const char* why;
        PageFacts facts;
        bool camera = true;
        bool microphone = true;
        std::string asks;  // the origin the question names; "" for a refusal
    } cases[] = {
        {"service workspace", shown(workspace), true, true, acme_origin},
        {"camera alone", shown("https://b." + domain + "/"), true, false, "https://b." + domain},
        {"microphone alone", shown("https://c." + domain + "/"), false, true,
         "https://c." + domain},
        {"the service domain itself", shown("https://" + domain + "/x"), true, true,
         "https://" + domain},
        {"granted local workspace", shown(granted + "/app"), true, true, granted},
        {"nothing asked for", shown("https://d." + domain + "/"), false, false, ""},
        {"ungranted site", shown("https://evil.example.org/"), true, true, ""},
        {"service domain over http", shown("http://e." + domain + "/"), true, true, ""},
        {"look-alike domain", shown("https://" + domain + ".evil.com/"), true, true, ""},
        {"the chooser", shown("pindrel://localhost/index.html"), true, true, ""},
        {"settings page", shown("pindrel://localhost/settings.html", "settings"), true, true, ""},
        {"a frame inside the workspace",
         {"main", workspace, false, workspace, false},
         true,
         true,
         ""},
        {"a document that has gone",
         {"main", workspace, true, "https://evil.example.org/", false},
         true,
         true,
         ""},
        {"a leaving page", {"main", workspace, true, workspace, true}, true, true, ""},
        {"no page yet", {"main", workspace, true, "", false}, true, true, ""},
        {"a window that does not exist", shown(workspace, "other"), true, true, ""},
    };
    MediaApp app(config());
    app.run([&](const AppHandle& handle, NullBackend& backend, auto& main) {
        settings::open_settings_window(handle);
        ASSERT_TRUE(allow_workspace(handle, granted));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.why);
            auto probe = backend.media_request(c.facts, c.camera, c.microphone);
            if (c.asks.empty()) {
                EXPECT_EQ(probe->answer, std::optional<bool>(false));
                EXPECT_EQ(probe->answers, 1);
                EXPECT_FALSE(main.question);
                EXPECT_FALSE(backend.window("settings")->question);
                continue;
            }
            ASSERT_TRUE(main.question);
            EXPECT_EQ(*main.question, platform::media_question(c.asks));
            EXPECT_EQ(probe->answers, 0) << "waits for the user";
            ASSERT_TRUE(main.answer(QuestionAnswer::no));
            EXPECT_EQ(probe->answer, std::optional<bool>(false));
        }
    });
}

// The question names the origin as the URL parser writes it: a host in another script as its
// ASCII form (what a look-alike cannot fake), upper case folded, the default port left out.
TEST_F(PermissionQuestion, NamesTheOriginAsTheUrlParserWritesIt) {
    const struct {
        std::string page;
        std::string origin;
    } cases[] = {
        {"https://bücher." + domain + "/app", "https://xn--bcher-kva." + domain},
        {"https://ACME." + domain + ":443/App", "https://acme." + domain},
        {"https://café." + domain + "/", "https://xn--caf-dma." + domain},
        {"https://user:secret@f." + domain + "/", "https://f." + domain},
    };
    MediaApp app(config());
    app.run([&](const AppHandle&, NullBackend& backend, auto& main) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.page);
            auto probe = backend.media_request(shown(c.page), true, true);
            ASSERT_TRUE(main.question);
            EXPECT_EQ(main.question->text, c.origin + " wants to use your camera and microphone.");
            EXPECT_EQ(main.question->yes, "Allow");
            EXPECT_EQ(main.question->no, "Block");
            ASSERT_TRUE(main.answer(QuestionAnswer::yes));
            EXPECT_EQ(probe->answer, std::optional<bool>(true));
        }
    });
    auto kept = platform::parse_media_choices(test_support::read_text(file()));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 4u);
    EXPECT_EQ((*kept)[0].first, "https://xn--bcher-kva." + domain);
}

// Each origin is asked once: its answer decides its later requests, in this run and the next;
// another origin is still asked.
TEST_F(PermissionQuestion, AnAnswerIsRememberedPerOriginAcrossStarts) {
    const std::string allowed = "https://a." + domain;
    const std::string blocked = "https://b." + domain;
    MediaApp(config()).run([&](const AppHandle&, NullBackend& backend, auto& main) {
        EXPECT_FALSE(std::filesystem::exists(file())) << "nothing is written before an answer";
        auto first = backend.media_request(shown(allowed + "/"), true, false);
        ASSERT_TRUE(main.answer(QuestionAnswer::yes));
        EXPECT_EQ(first->answer, std::optional<bool>(true));
        auto second = backend.media_request(shown(blocked + "/"), false, true);
        ASSERT_TRUE(main.answer(QuestionAnswer::no));
        EXPECT_EQ(second->answer, std::optional<bool>(false));
        EXPECT_EQ(main.questions_asked.size(), 2u);
    });
    EXPECT_EQ(test_support::read_text(file()), "{\n  \"camera_and_microphone\": {\n    \"" +
                                                   allowed + "\": \"allow\",\n    \"" + blocked +
                                                   "\": \"block\"\n  }\n}");
    EXPECT_EQ(test_support::mode_of(file()), 0600u);

    MediaApp(config()).run([&](const AppHandle&, NullBackend& backend, auto& main) {
        // Either device, another page of the origin, another path: the same answer.
        for (auto [camera, microphone] : {std::pair{true, true}, {true, false}, {false, true}}) {
            EXPECT_EQ(backend.media_request(shown(allowed + "/call/7"), camera, microphone)->answer,
                      std::optional<bool>(true));
            EXPECT_EQ(backend.media_request(shown(blocked + "/"), camera, microphone)->answer,
                      std::optional<bool>(false));
        }
        EXPECT_TRUE(main.questions_asked.empty());
        // Another origin of the same domain, a subdomain of the answered one among them, is its
        // own.
        for (const std::string& other : {"https://c." + domain, "https://www.a." + domain}) {
            auto probe = backend.media_request(shown(other + "/"), true, true);
            ASSERT_TRUE(main.question) << other;
            EXPECT_EQ(*main.question, platform::media_question(other));
            ASSERT_TRUE(main.answer(QuestionAnswer::none));
            EXPECT_EQ(probe->answer, std::optional<bool>(false));
        }
    });
}

// One question at a time, never a stack: the asking page's further requests share it (a few;
// a flood is refused, not queued), any other request is refused while it is open.
TEST_F(PermissionQuestion, OneQuestionAtATimeAndAFloodIsNotQueued) {
    MediaApp(config()).run([&](const AppHandle& handle, NullBackend& backend, auto& main) {
        ASSERT_TRUE(allow_workspace(handle, "https://other.example.com"));
        std::vector<std::shared_ptr<NullBackend::MediaProbe>> probes;
        for (int i = 0; i < 500; ++i)
            probes.push_back(backend.media_request(shown(workspace), i % 2 == 0, true));
        auto elsewhere = backend.media_request(shown("https://other.example.com/"), true, true);
        EXPECT_EQ(elsewhere->answer, std::optional<bool>(false)) << "refused, not queued";
        EXPECT_EQ(main.questions_asked.size(), 1u);

        const auto waiting = platform::max_waiting_media_requests;
        for (std::size_t i = 0; i < probes.size(); ++i) {
            if (i < waiting) {
                EXPECT_EQ(probes[i]->answers, 0) << i;
            } else {
                EXPECT_EQ(probes[i]->answer, std::optional<bool>(false)) << i;
            }
        }
        ASSERT_TRUE(main.answer(QuestionAnswer::yes));
        for (std::size_t i = 0; i < probes.size(); ++i) {
            EXPECT_EQ(probes[i]->answers, 1) << "answered once: " << i;
            EXPECT_EQ(probes[i]->answer, std::optional<bool>(i < waiting)) << i;
        }
        EXPECT_FALSE(main.question);
        // The other origin asks now, in its turn.
        backend.media_request(shown("https://other.example.com/"), true, true);
        EXPECT_EQ(main.questions_asked.size(), 2u);
    });
}

// Closed without a button: this request is refused and nothing is kept; the page that asked
// may not put the question up again until the window shows another page.
TEST_F(PermissionQuestion, ClosingTheQuestionDecidesNothing) {
    MediaApp(config()).run([&](const AppHandle&, NullBackend& backend, auto& main) {
        auto first = backend.media_request(shown(workspace), true, true);
        ASSERT_TRUE(main.answer(QuestionAnswer::none));
        EXPECT_EQ(first->answer, std::optional<bool>(false));
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(backend.media_request(shown(workspace), true, true)->answer,
                      std::optional<bool>(false));
        EXPECT_EQ(main.questions_asked.size(), 1u) << "a loop does not bring it back";
        EXPECT_FALSE(std::filesystem::exists(file()));

        first->shown = false;  // the page was loaded anew
        auto again = backend.media_request(shown(workspace), true, true);
        EXPECT_EQ(main.questions_asked.size(), 2u);
        ASSERT_TRUE(main.answer(QuestionAnswer::yes));
        EXPECT_EQ(again->answer, std::optional<bool>(true));
    });
}

// A page that goes while its question is open: the answer does not reach what the window shows
// now, and is kept only for the origin the question named.
TEST_F(PermissionQuestion, APageThatGoesGetsNoAnswer) {
    const std::string other = "https://other." + domain;
    MediaApp(config()).run([&](const AppHandle&, NullBackend& backend, auto& main) {
        auto asked = backend.media_request(shown(workspace), true, true);
        asked->shown = false;
        // The new page's own request is another origin's: refused while the question is open.
        auto next = backend.media_request(shown(other + "/"), true, true);
        EXPECT_EQ(next->answer, std::optional<bool>(false));
        ASSERT_TRUE(main.answer(QuestionAnswer::yes));
        EXPECT_EQ(asked->answer, std::optional<bool>(false));
        EXPECT_EQ(asked->answers, 1);

        // The window itself takes the question down when it shows another page.
        auto withdrawn = backend.media_request(shown(other + "/"), true, true);
        ASSERT_TRUE(main.question);
        ASSERT_TRUE(main.navigate("https://third." + domain + "/"));
        EXPECT_FALSE(main.question);
        EXPECT_EQ(withdrawn->answer, std::optional<bool>(false));
    });
    auto kept = platform::parse_media_choices(test_support::read_text(file()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (platform::MediaChoices{{acme_origin, MediaChoice::allow}}));
}

// Without a configuration folder the answers hold for the run; a window that cannot put the
// question up refuses, and the next request asks again.
TEST(PermissionQuestionRun, WithoutAFolderAnswersHoldForTheRun) {
    auto backend = std::make_unique<NullBackend>(NullBackend::Options{});
    auto* null = backend.get();
    platform::Builder builder(std::move(backend));
    auto built = builder.build(*make_packaged_context());
    ASSERT_TRUE(built);
    null->post([&] {
        auto main = null->window("main");
        auto first = null->media_request(shown(workspace), true, true);
        ASSERT_TRUE(main->answer(QuestionAnswer::yes));
        EXPECT_EQ(first->answer, std::optional<bool>(true));
        EXPECT_EQ(null->media_request(shown(workspace), false, true)->answer,
                  std::optional<bool>(true));
        EXPECT_EQ(main->questions_asked.size(), 1u);

        const std::string other = "https://other." + domain + "/";
        main->failure = platform::Error{"no display"};
        EXPECT_EQ(null->media_request(shown(other), true, true)->answer,
                  std::optional<bool>(false));
        main->failure.reset();
        auto asked = null->media_request(shown(other), true, true);
        EXPECT_TRUE(main->question) << "not held up by the question that could not be shown";
        EXPECT_EQ(asked->answers, 0);
    });
    EXPECT_EQ(built->run(), NullBackend::idle_exit_code);
}

// The file holds exactly the shape this program writes; anything else is no file of ours.
TEST(PermissionMemory, ReadsOnlyItsOwnFormat) {
    const std::string a = "https://a.example.com";
    const std::string b = "http://localhost:8080";
    std::string deep_objects = "{\"camera_and_microphone\":";
    for (int i = 0; i < 5000; ++i) deep_objects += "{\"k\":";
    deep_objects += "1" + std::string(5001, '}');
    const struct {
        const char* why;
        std::string bytes;
        std::optional<platform::MediaChoices> read;
    } cases[] = {
        {"as written",
         platform::serialize_media_choices({{a, MediaChoice::allow}, {b, MediaChoice::block}}),
         platform::MediaChoices{{a, MediaChoice::allow}, {b, MediaChoice::block}}},
        {"on one line", R"({"camera_and_microphone":{")" + a + R"(":"block"}})",
         platform::MediaChoices{{a, MediaChoice::block}}},
        {"no answers", R"({"camera_and_microphone":{}})", platform::MediaChoices{}},
        {"IPv6 and IDN origins",
         R"({"camera_and_microphone":{"https://[::1]:8443":"allow","https://xn--bcher-kva.example":"block"}})",
         platform::MediaChoices{{"https://[::1]:8443", MediaChoice::allow},
                                {"https://xn--bcher-kva.example", MediaChoice::block}}},
        {"empty", "", std::nullopt},
        {"not JSON", "{\"camera_and_microphone\":", std::nullopt},
        {"an array", "[]", std::nullopt},
        {"another member too", R"({"camera_and_microphone":{},"x":1})", std::nullopt},
        {"the member twice", R"({"camera_and_microphone":{},"camera_and_microphone":{}})",
         std::nullopt},
        {"an origin twice",
         R"({"camera_and_microphone":{")" + a + R"(":"allow",")" + a + R"(":"block"}})",
         std::nullopt},
        {"not an object", R"({"camera_and_microphone":[]})", std::nullopt},
        {"another answer", R"({"camera_and_microphone":{")" + a + R"(":"ask"}})", std::nullopt},
        {"an answer in capitals", R"({"camera_and_microphone":{")" + a + R"(":"ALLOW"}})",
         std::nullopt},
        {"not a string", R"({"camera_and_microphone":{")" + a + R"(":true}})", std::nullopt},
        {"a path", R"({"camera_and_microphone":{"https://a.example.com/":"allow"}})", std::nullopt},
        {"capitals", R"({"camera_and_microphone":{"https://A.example.com":"allow"}})",
         std::nullopt},
        {"the default port", R"({"camera_and_microphone":{"https://a.example.com:443":"allow"}})",
         std::nullopt},
        {"an IDN not in ASCII", R"({"camera_and_microphone":{"https://bücher.example":"allow"}})",
         std::nullopt},
        {"an opaque origin", R"({"camera_and_microphone":{"null":"allow"}})", std::nullopt},
        {"a file URL", R"({"camera_and_microphone":{"file:///etc/passwd":"allow"}})", std::nullopt},
        {"the local pages", R"({"camera_and_microphone":{"pindrel://localhost":"allow"}})",
         std::nullopt},
        {"nested deeper", R"({"camera_and_microphone":{")" + a + R"(":{"x":"allow"}}})",
         std::nullopt},
        {"deep nesting", std::string(30000, '[') + std::string(30000, ']'), std::nullopt},
        {"deep objects", deep_objects, std::nullopt},
        {"over the size bound",
         R"({"camera_and_microphone":{")" + a + R"(":"allow"}})" +
             std::string(platform::max_media_choices_bytes, ' '),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platform::parse_media_choices(c.bytes), c.read);
    }
}

using PermissionMemoryFile = MediaConsentTest;

// A file that cannot be used means asking again, never a failure: corrupt, huge (never read
// whole), not a regular file. A link stays a link: its target is read and replaced.
TEST_F(PermissionMemoryFile, AnUnusableFileMeansAskingAgain) {
    const std::string answered =
        platform::serialize_media_choices({{acme_origin, MediaChoice::allow}});
    const struct {
        const char* why;
        std::function<void(const std::filesystem::path&)> make;
        bool asks;
    } cases[] = {
        {"missing", [](const auto&) {}, true},
        {"corrupt", [](const auto& f) { test_support::write_text(f, "{\"camera_and_mic"); }, true},
        {"huge",
         [&](const auto& f) {
             test_support::write_text(f, answered);
             std::filesystem::resize_file(f, 1ull << 34);  // sparse: 16 GiB on paper
         },
         true},
        {"a folder", [](const auto& f) { std::filesystem::create_directories(f); }, true},
        {"a pipe",
         [](const auto& f) {
             std::filesystem::create_directories(f.parent_path());
             ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
         },
         true},
        {"a dangling link",
         [](const auto& f) {
             std::filesystem::create_directories(f.parent_path());
             std::filesystem::create_symlink(f.parent_path() / "elsewhere.json", f);
         },
         true},
        {"a link to /dev/zero",
         [](const auto& f) {
             std::filesystem::create_directories(f.parent_path());
             std::filesystem::create_symlink("/dev/zero", f);
         },
         true},
        {"a link to a good file",
         [&](const auto& f) {
             test_support::write_text(f.parent_path() / "kept.json", answered);
             std::filesystem::create_symlink("kept.json", f);
         },
         false},
        {"valid", [&](const auto& f) { test_support::write_text(f, answered); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test_support::TestFolder folder;
        const auto config = folder.path() / "config";
        const auto f =
            config / "com.pindrel.desktop" / std::string(platform::media_choices_file_name);
        c.make(f);
        MediaApp(config).run([&](const AppHandle&, NullBackend& backend, auto& main) {
            auto probe = backend.media_request(shown(workspace), true, true);
            EXPECT_EQ(static_cast<bool>(main.question), c.asks);
            if (!c.asks) {
                EXPECT_EQ(probe->answer, std::optional<bool>(true));
                return;
            }
            ASSERT_TRUE(main.answer(QuestionAnswer::yes));
            EXPECT_EQ(probe->answer, std::optional<bool>(true));
        });
        if (std::string(c.why) == "a link to a good file" ||
            std::string(c.why) == "a dangling link") {
            EXPECT_TRUE(std::filesystem::is_symlink(f)) << "the link stays";
        }
        if (std::string(c.why) == "a link to /dev/zero") {
            EXPECT_TRUE(std::filesystem::is_symlink(f)) << "a device is never replaced";
            continue;
        }
        if (std::string(c.why) == "a folder" || std::string(c.why) == "a pipe") continue;
        EXPECT_EQ(test_support::read_text(f), answered) << "written whole, or left as it was";
    }
}

// The file stays under its bound however many origins are answered: the oldest answers go.
TEST_F(PermissionMemoryFile, TheOldestAnswersGiveWayToTheBound) {
    // Long hosts (four labels of 60 letters): a few hundred answers pass the bound.
    const std::string labels =
        std::string(60, 'h') + "." + std::string(60, 'i') + "." + std::string(60, 'j') + ".";
    const auto page = [&](int i) { return "https://" + std::to_string(i) + labels + domain + "/"; };
    constexpr int answered = 300;
    MediaApp(config()).run([&](const AppHandle&, NullBackend& backend, auto& main) {
        for (int i = 0; i < answered; ++i) {
            backend.media_request(shown(page(i)), true, true);
            ASSERT_TRUE(main.answer(i % 3 ? QuestionAnswer::yes : QuestionAnswer::no));
        }
    });
    const std::string bytes = test_support::read_text(file());
    EXPECT_LE(bytes.size(), platform::max_media_choices_bytes);
    auto kept = platform::parse_media_choices(bytes);
    ASSERT_TRUE(kept);
    ASSERT_GT(kept->size(), 100u);
    ASSERT_LT(kept->size(), static_cast<std::size_t>(answered));
    EXPECT_EQ(kept->back().first, "https://299" + labels + domain);
    // The latest answers stayed and the first went: that origin is asked again.
    MediaApp(config()).run([&](const AppHandle&, NullBackend& backend, auto& main) {
        EXPECT_EQ(backend.media_request(shown(page(298)), true, true)->answer,
                  std::optional<bool>(true));
        EXPECT_EQ(backend.media_request(shown(page(297)), true, true)->answer,
                  std::optional<bool>(false));
        EXPECT_FALSE(main.question);
        backend.media_request(shown(page(0)), true, true);
        EXPECT_TRUE(main.question);
    });
}
