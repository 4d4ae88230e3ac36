// Fuzz target for what the updater reads from outside: one input from standard input, read as
// a release manifest (then decided against a running version), as the Base64 of a minisign key
// and of a signature file (then verified), and as a zip archive unpacked into a fresh folder
// whose every entry must stay inside it. Aborts on a broken invariant.
// Built with AFL++ (afl-g++) by scripts/fuzz-updater.sh; also runs as a plain program on a file.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>

#include "updater/feed.hpp"
#include "updater/minisign.hpp"
#include "updater/zip_unpack.hpp"

namespace {

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void fuzz_manifest(const std::string& input) {
    using namespace pindrel::updater;
    auto release = read_manifest(input);
    if (!release) return;
    static const auto running = parse_semver("0.1.9");
    auto decision = decide_update(*release, *running, "linux", "x86_64", "unknown");
    if (decision && *decision) {
        // What is offered is newer, and its version text reads back as itself.
        auto offered = parse_semver((*decision)->version);
        check(offered && offered->text() == (*decision)->version, "canonical version text");
        check(compare(*offered, *running) > 0, "only newer releases");
    }
}

void fuzz_minisign(const std::string& input) {
    using namespace pindrel::updater;
    // "key|signature"
    const auto bar = input.find('|');
    (void)read_public_key(input);
    auto key = read_public_key(input.substr(0, bar));
    auto signature = read_signature(bar == std::string::npos ? "" : input.substr(bar + 1));
    if (key && signature) {
        const std::string data = "package";
        (void)verify(*key, *signature,
                     std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    }
    (void)read_signature(input);
}

void fuzz_zip(const std::string& input) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "pindrel-zip-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    const fs::path parent = pattern;
    const fs::path folder = parent / "unpacked";
    fs::create_directory(folder);
    auto files = pindrel::updater::unpack_zip(
        std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), folder,
        {.max_entries = 1000, .max_total_bytes = 16 << 20});
    // Whatever happened, nothing lands beside the folder.
    std::size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(parent)) beside += entry.path() != folder;
    check(beside == 0, "an entry left its folder");
    if (files)
        for (const auto& file : *files)
            check(file.path.lexically_relative(folder).native().rfind("..", 0) != 0,
                  "an unpacked file outside the folder");
    fs::remove_all(parent);
}

}  // namespace

int main() {
    const std::string input((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
    // The first byte picks the reader, so one corpus reaches all three.
    if (input.empty()) return 0;
    const std::string rest = input.substr(1);
    switch (static_cast<unsigned char>(input[0]) % 3) {
        case 0:
            fuzz_manifest(rest);
            break;
        case 1:
            fuzz_minisign(rest);
            break;
        default:
            fuzz_zip(rest);
            break;
    }
    return 0;
}
