#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/backend.hpp"
#include "platform/error.hpp"
#include "platform/window.hpp"

namespace pindrel::platform {

// What the user answered for one origin: camera and microphone together.
enum class MediaChoice { allow, block };

// Each origin's answer (its serialized origin, scheme://host[:port]), oldest answer first.
using MediaChoices = std::vector<std::pair<std::string, MediaChoice>>;

// The answers live in this file, in the application's configuration folder beside settings.json.
inline constexpr std::string_view media_choices_file_name = "media-permissions.json";
// The file never grows past this (the oldest answers go first); a larger file is no file of
// ours and is not read at all.
inline constexpr std::size_t max_media_choices_bytes = 64 * 1024;
// Requests of the asking page that wait for the open question's answer; more are refused.
inline constexpr std::size_t max_waiting_media_requests = 8;

// Reads the file's bytes: an object whose one member "camera_and_microphone" maps serialized
// origins to "allow" or "block". Anything else (another member, a key that is not an origin
// as the URL parser writes it, a key twice, another value, more than max_media_choices_bytes)
// makes the whole file unusable: nothing.
std::optional<MediaChoices> parse_media_choices(std::string_view bytes);

// The exact bytes the file is written with: two-space indent, origins in the order answered,
// no final line feed.
std::string serialize_media_choices(const MediaChoices& choices);

// The question that asks the user about `origin`, named in full.
Question media_question(std::string_view origin);

// Camera and microphone, asked once per origin: a request of an origin the user has answered
// for is decided by that answer; otherwise the user is asked, one question at a time, and the
// answer is kept in a file. Closing the question without an answer refuses the request,
// remembers nothing, and lets that page ask no more until the window shows another page.
// Main thread.
class MediaConsent {
  public:
    using Ask = std::function<Result<void>(const std::string& window, const Question& question,
                                           QuestionAnswered answered)>;

    MediaConsent();
    // Where the answers are kept; nothing: for this run only. Read at the first request.
    void keep_in(std::optional<std::filesystem::path> file);

    // A request of a page of `origin`, shown in `window`, that may ask at all (an admitted
    // page's main frame). `ask` puts a question over that window.
    void request(const std::string& window, const std::string& origin, MediaRequest request,
                 const Ask& ask);

    // The answer kept for `origin`, if any.
    std::optional<MediaChoice> choice(std::string_view origin);

  private:
    struct State;
    static void settle(State& state, std::uint64_t id, QuestionAnswer answer);
    std::shared_ptr<State> m_state;
};

}  // namespace pindrel::platform
