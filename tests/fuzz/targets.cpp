/*
 * Feeds one input to the URL parser, the updater's readers, the settings reader, the permission
 * set parser or the assembled app's bridge, and aborts when a stated property fails. Input that a
 * reader rejects is a normal outcome and ends that path early; what is accepted goes on to be
 * written back, compared or used. Where several readers or commands share a target, the first byte
 * chooses and the rest is the payload. Paths that touch the disk work in a fresh temporary folder
 * for each input, so that one input's files do not affect the next.
 */
#include "targets.hpp"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../../app/tests/support/quiet_updates.hpp"
#include "assembly/app.hpp"
#include "assembly/packaged_context.hpp"
#include "platform/null/null_backend.hpp"
#include "platform/permissions/permission_set.hpp"
#include "platform/url/url.hpp"
#include "settings/settings.hpp"
#include "updater/feed.hpp"
#include "updater/minisign.hpp"
#include "updater/update_task.hpp"
#include "updater/zip_unpack.hpp"

namespace pindrel::fuzz {
namespace {

// Aborts rather than returning an error, because a fuzzer records a crash by its signal. Unlike
// assert, it also works in builds with NDEBUG.
void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void fuzz_manifest(std::string_view input) {
    using namespace pindrel::updater;
    auto release = read_manifest(input);
    if (!release) return;
    static const auto running = parse_semver("0.1.9");
    auto decision = decide_update(*release, *running, "linux", "x86_64", "unknown");
    // Two layers: the decision may fail, and a successful one may still hold no update. Only an
    // offered update has properties to check.
    if (decision && *decision) {
        // What is offered is newer, and its version text reads back as itself.
        auto offered = parse_semver((*decision)->version);
        check(offered && offered->text() == (*decision)->version, "canonical version text");
        check(compare(*offered, *running) > 0, "only newer releases");
    }
}

void fuzz_minisign(std::string_view input) {
    using namespace pindrel::updater;
    // "key|signature"
    const auto bar = input.find('|');
    (void)read_public_key(input);
    // Without a bar, substr(0, npos) takes the whole input as the key and the signature is read
    // from empty text. "abc|def" gives "abc" and "def".
    auto key = read_public_key(std::string(input.substr(0, bar)));
    auto signature =
        read_signature(bar == std::string::npos ? "" : std::string(input.substr(bar + 1)));
    // The verdict is dropped, since a fuzzed signature is expected not to match; this is run for
    // crashes alone.
    if (key && signature) {
        const std::string data = "package";
        (void)verify(*key, *signature,
                     std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    }
    (void)read_signature(input);
}

void fuzz_zip(std::string_view input) {
    namespace fs = std::filesystem;
    // mkdtemp writes the chosen name over the six X characters, so the string has to be writable.
    // If it fails, the input is skipped.
    std::string pattern = (fs::temp_directory_path() / "pindrel-zip-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    const fs::path parent = pattern;
    // Unpacking goes one level below the fresh parent, so an entry such as "../x" would show up in
    // the parent, where the count below sees it.
    const fs::path folder = parent / "unpacked";
    fs::create_directory(folder);
    auto files = pindrel::updater::unpack_zip(
        std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), folder,
        {.max_entries = 1000, .max_total_bytes = 16 << 20});
    // Whatever happened, nothing lands beside the folder.
    std::size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(parent)) beside += entry.path() != folder;
    check(beside == 0, "an entry left its folder");
    // The comparison is on path text alone: a path outside the folder becomes relative with a
    // leading "..", which rfind at position 0 detects.
    if (files)
        for (const auto& file : *files)
            check(file.path.lexically_relative(folder).native().rfind("..", 0) != 0,
                  "an unpacked file outside the folder");
    // Not reached when a check aborts, so the files of a failing input stay on disk.
    fs::remove_all(parent);
}

void check_round_trip(const url::Url& parsed) {
    const std::string href = parsed.href();
    auto again = url::parse(href);
    check(again && again->href() == href, "a URL that changes on a second trip");
    (void)parsed.origin();
}

// A folder of its own for one input, removed after it.
class ScratchFolder {
  public:
    // If no folder can be made, m_path stays empty and the destructor removes nothing.
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pindrel-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~ScratchFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

}  // namespace

void url(std::string_view input) {
    static const auto base = url::parse("https://user:pw@example.com:8443/a/b/c?q#f");
    static const auto file_base = url::parse("file:///C:/dir/file");
    // The null pointer stands for parsing without a base; a relative input such as "x" can only
    // succeed in the two later rounds.
    for (const auto* b : {static_cast<const url::Url*>(nullptr), &*base, &*file_base})
        if (auto parsed = url::parse(input, b)) check_round_trip(*parsed);
    (void)url::domain_to_ascii(input);
}

void updater(std::string_view input) {
    if (input.empty()) return;
    const std::string_view rest = input.substr(1);
    // '0' is 48 and picks the manifest, '1' the minisign pair, '2' the zip. The cast keeps bytes
    // above 127 from giving a negative remainder where char is signed.
    switch (static_cast<unsigned char>(input[0]) % 3) {
        case 0:
            fuzz_manifest(rest);
            break;
        case 1:
            fuzz_minisign(rest);
            break;
        default:
            fuzz_zip(std::string(rest));
            break;
    }
}

void settings(std::string_view input) {
    auto read = settings::parse_settings(input);
    if (!read) return;
    const std::string written = settings::serialize_settings(*read);
    auto again = settings::parse_settings(written);
    // Compares the records, not the texts, as the input may differ from the written form in
    // layout.
    check(again && *again == *read, "settings that do not read back as written");
}

void permission_set(std::string_view input) {
    (void)platform::parse_permission_set(input, "pindrel.app");
}

void bridge(std::string_view input) {
    if (input.empty()) return;
    static constexpr const char* commands[] = {
        "allow_workspace", "change_workspace", "check_for_updates",
        "close_settings",  "desktop_notify",   "get_settings",
        "set_setting",     "install_update",   "pending_update_version"};
    // The 9 has to equal the number of commands above. 'a' is 97, and 97 % 9 = 7 picks
    // install_update. Reordering the list changes what saved inputs exercise.
    const std::string command = commands[static_cast<unsigned char>(input[0]) % 9];
    const std::string arguments(input.substr(1));

    // Declared before the backend and the app, so it is destroyed after them and the configuration
    // folder outlives both.
    ScratchFolder folder;
    platform::null::NullBackend::Options options;
    options.config_home = folder.path();
    auto backend = std::make_unique<platform::null::NullBackend>(options);
    // Taken before the move below empties the unique_ptr; the calls are made through it later.
    auto* null = backend.get();
    platform::Builder builder = assemble(std::move(backend));
    // Update checks that a call asks for stay here: time stands still, a check fails.
    builder.manage<updater::UpdateServices>(test_support::QuietUpdates().services());
    auto app = builder.build(*make_packaged_context());
    check(app.has_value(), "the app builds");
    app->run();  // setup, then the loop ends once it is idle

    // The app's own page may call every command; a workspace page only what it holds.
    const std::string local = "pindrel://localhost/index.html";
    (void)null->call(command, arguments,
                     {.window = "main",
                      .document_url = local,
                      .main_frame = true,
                      .committed_url = local,
                      .leaving = false});
    const std::string workspace = "https://acme.pindrel.app/inbox";
    // Same command and arguments as the local call, only the caller differs. Matching the exact
    // text tells a refusal by permission from an error about malformed arguments.
    auto refused = null->call(command, arguments,
                              {.window = "main",
                               .document_url = workspace,
                               .main_frame = false,
                               .committed_url = workspace,
                               .leaving = false});
    check(!refused && refused.error() == "Command " + command + " not allowed by ACL",
          "a frame's call is refused before its arguments are read");
}

}  // namespace pindrel::fuzz
