#include "platform/permissions/media_consent.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/url/url.hpp"

namespace pindrel::platform {
namespace {

constexpr std::string_view choices_member = "camera_and_microphone";
// Pages kept from asking again; each took a user's click to get here.
constexpr std::size_t max_dismissed = 16;

std::optional<MediaChoice> choice_named(std::string_view text) {
    if (text == "allow") return MediaChoice::allow;
    if (text == "block") return MediaChoice::block;
    return std::nullopt;
}

// Exactly what Url::origin() writes for a page that can ask: a tuple origin, never "null".
bool is_serialized_origin(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) return false;
    const std::string origin = parsed->origin();
    return origin != "null" && origin == text;
}

// The file's bytes, or nothing when it is missing, unreadable, not a regular file or too
// large (never read further than one byte past the limit).
std::optional<std::string> read_bounded(const std::filesystem::path& path) {
    auto bytes = read_file(path, max_media_choices_bytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

std::optional<MediaChoices> parse_media_choices(std::string_view bytes) {
    if (bytes.size() > max_media_choices_bytes) return std::nullopt;
    // A key twice in one object, or any array or deeper object, is no file this program wrote.
    std::vector<std::set<std::string>> keys;
    bool ours = true;
    auto check = [&](int, nlohmann::ordered_json::parse_event_t event,
                     nlohmann::ordered_json& parsed) {
        using Event = nlohmann::ordered_json::parse_event_t;
        switch (event) {
            case Event::object_start:
                keys.emplace_back();
                if (keys.size() > 2) ours = false;
                break;
            case Event::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case Event::array_start:
                ours = false;
                break;
            case Event::key:
                if (keys.empty() || !keys.back().insert(parsed.get<std::string>()).second)
                    ours = false;
                break;
            default:
                break;
        }
        return ours;
    };
    auto json = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), check, false);
    if (!ours || json.is_discarded() || !json.is_object() || json.size() != 1) return std::nullopt;
    auto member = json.find(choices_member);
    if (member == json.end() || !member->is_object()) return std::nullopt;
    MediaChoices choices;
    for (const auto& [origin, value] : member->items()) {
        if (!value.is_string() || !is_serialized_origin(origin)) return std::nullopt;
        auto choice = choice_named(value.get_ref<const std::string&>());
        if (!choice) return std::nullopt;
        choices.emplace_back(origin, *choice);
    }
    return choices;
}

std::string serialize_media_choices(const MediaChoices& choices) {
    nlohmann::ordered_json origins = nlohmann::ordered_json::object();
    for (const auto& [origin, choice] : choices)
        origins[origin] = choice == MediaChoice::allow ? "allow" : "block";
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    file[std::string(choices_member)] = std::move(origins);
    return file.dump(2);
}

Question media_question(std::string_view origin) {
    return {
        .title = "Camera and microphone",
        .text = std::string(origin) + " wants to use your camera and microphone.",
        .detail = "Pindrel remembers your answer for this site.",
        .yes = "Allow",
        .no = "Block",
    };
}

struct MediaConsent::State {
    std::optional<std::filesystem::path> file;
    bool loaded = false;
    bool failure_said = false;
    MediaChoices choices;

    struct Open {
        std::uint64_t id = 0;
        std::string window;
        std::string origin;
        std::vector<MediaRequest> waiting;
    };
    std::optional<Open> open;
    std::uint64_t last_id = 0;

    // Questions closed without an answer, while the page that asked is still shown.
    struct Dismissed {
        std::string window;
        std::string origin;
        std::function<bool()> still_shown;
    };
    std::vector<Dismissed> dismissed;

    void load() {
        if (std::exchange(loaded, true) || !file) return;
        if (auto removed = remove_unfinished_writes(*file); !removed)
            platform::log("cannot tidy the camera answers' folder: %s",
                          removed.error().message.c_str());
        if (auto bytes = read_bounded(*file))
            if (auto parsed = parse_media_choices(*bytes)) choices = std::move(*parsed);
    }

    void remember(const std::string& origin, MediaChoice choice) {
        std::erase_if(choices, [&](const auto& entry) { return entry.first == origin; });
        choices.emplace_back(origin, choice);
        std::string bytes = serialize_media_choices(choices);
        // The oldest answers give way: a file over the bound would be read as no file at all.
        while (bytes.size() > max_media_choices_bytes && choices.size() > 1) {
            // As many at once as free the excess: each takes its line, `    "origin": "allow",`.
            std::size_t excess = bytes.size() - max_media_choices_bytes;
            auto end = choices.begin();
            while (end + 1 != choices.end() && excess > 0) {
                excess -= std::min(excess, end->first.size() + 17);
                ++end;
            }
            choices.erase(choices.begin(), end);
            bytes = serialize_media_choices(choices);
        }
        if (!file) return;
        std::error_code ignored;
        std::filesystem::create_directories(file->parent_path(), ignored);
        // Kept for this run whatever happens to the file.
        if (auto written = write_file_atomically(*file, bytes);
            !written && !std::exchange(failure_said, true))
            platform::log("cannot save the camera answers: %s", written.error().message.c_str());
    }

    bool dismissed_here(const std::string& window, const std::string& origin) {
        std::erase_if(dismissed, [](const Dismissed& entry) {
            return entry.still_shown && !entry.still_shown();
        });
        return std::any_of(dismissed.begin(), dismissed.end(), [&](const Dismissed& entry) {
            return entry.window == window && entry.origin == origin;
        });
    }
};

MediaConsent::MediaConsent() : m_state(std::make_shared<State>()) {}

void MediaConsent::keep_in(std::optional<std::filesystem::path> file) {
    m_state->file = std::move(file);
    m_state->loaded = false;
    m_state->choices.clear();
}

std::optional<MediaChoice> MediaConsent::choice(std::string_view origin) {
    m_state->load();
    for (const auto& [held, choice] : m_state->choices)
        if (held == origin) return choice;
    return std::nullopt;
}

void MediaConsent::request(const std::string& window, const std::string& origin,
                           MediaRequest request, const Ask& ask) {
    State& state = *m_state;
    if (auto known = choice(origin)) {
        request.answer(*known == MediaChoice::allow);
        return;
    }
    if (state.open) {
        // The asking page's further requests share its question; a flood does not queue.
        auto& open = *state.open;
        if (open.window == window && open.origin == origin &&
            open.waiting.size() < max_waiting_media_requests) {
            open.waiting.push_back(std::move(request));
        } else {
            request.answer(false);
        }
        return;
    }
    if (state.dismissed_here(window, origin)) {
        request.answer(false);
        return;
    }
    const std::uint64_t id = ++state.last_id;
    state.open = State::Open{id, window, origin, {}};
    state.open->waiting.push_back(std::move(request));
    std::weak_ptr<State> weak = m_state;
    auto asked = ask(window, media_question(origin), [weak, id](QuestionAnswer answer) {
        if (auto live = weak.lock()) settle(*live, id, answer);
    });
    if (!asked && state.open && state.open->id == id) {
        auto open = std::move(*state.open);
        state.open.reset();
        for (auto& waiting : open.waiting) waiting.answer(false);
    }
}

void MediaConsent::settle(State& state, std::uint64_t id, QuestionAnswer answer) {
    if (!state.open || state.open->id != id) return;
    // Out before any answer goes to the engine, which may ask again at once.
    auto open = std::move(*state.open);
    state.open.reset();
    if (answer == QuestionAnswer::none) {
        state.dismissed.push_back({open.window, open.origin, open.waiting.front().still_shown});
        if (state.dismissed.size() > max_dismissed) state.dismissed.erase(state.dismissed.begin());
        for (auto& waiting : open.waiting) waiting.answer(false);
        return;
    }
    const bool allow = answer == QuestionAnswer::yes;
    // The question named this origin: the answer is its, wherever its page has gone since.
    state.remember(open.origin, allow ? MediaChoice::allow : MediaChoice::block);
    for (auto& waiting : open.waiting)
        waiting.answer(allow && (!waiting.still_shown || waiting.still_shown()));
}

}  // namespace pindrel::platform
