// Fuzz target for the URL parser: one input from standard input, parsed alone and against a
// base. Aborts when a parsed URL does not survive a second trip through the parser unchanged.
// Built with AFL++ (afl-g++) by scripts/fuzz-url.sh; also runs as a plain program on a file.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/url/url.hpp"

namespace {

void check_round_trip(const pindrel::url::Url& url) {
    const std::string href = url.href();
    auto again = pindrel::url::parse(href);
    if (!again || again->href() != href) {
        std::fprintf(stderr, "round trip changed %s\n", href.c_str());
        std::abort();
    }
    (void)url.origin();
}

}  // namespace

int main() {
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    static const auto base = pindrel::url::parse("https://user:pw@example.com:8443/a/b/c?q#f");
    static const auto file_base = pindrel::url::parse("file:///C:/dir/file");
    for (const auto* b : {static_cast<const pindrel::url::Url*>(nullptr), &*base, &*file_base}) {
        if (auto url = pindrel::url::parse(input, b)) check_round_trip(*url);
    }
    (void)pindrel::url::domain_to_ascii(input);
    return 0;
}
