// The updater's own steps as commands, for bench/update_package.py to time beside minisign and
// curl:
//   update_probe verify <public key file> <signature file> <package>
//   update_probe download <url> <extra CA file> <public key file> <signature file>
// Each prints its peak resident memory in KiB on standard output (verify then the milliseconds
// the check of the bytes in memory took) and exits 0 on success.
#include <sodium.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "updater/minisign.hpp"
#include "updater/update_client.hpp"

namespace {

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::string base64_of_file(const char* path) {
    const std::string bytes = read_all(path);
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pindrel::updater;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "verify" && argc == 5) {
        // The package in memory, as the updater holds it, then checked.
        std::ifstream in(argv[4], std::ios::binary | std::ios::ate);
        pindrel::platform::LargeBytes package(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(package.data()),
                static_cast<std::streamsize>(package.size()));
        const auto start = std::chrono::steady_clock::now();
        auto verified = verify(base64_of_file(argv[2]), base64_of_file(argv[3]), package);
        const auto took = std::chrono::steady_clock::now() - start;
        if (!verified) {
            std::fprintf(stderr, "%s\n", verified.error().message.c_str());
            return 1;
        }
        std::printf("%ld %.1f\n", peak_kib(),
                    std::chrono::duration<double, std::milli>(took).count());
        return 0;
    }
    if (mode == "download" && argc == 6) {
        const UpdaterConfig config{.feed_addresses = {},
                                   .public_key = base64_of_file(argv[4]),
                                   .current_version = "0.1.9",
                                   .target = "linux",
                                   .arch = "x86_64",
                                   .installer_kind = "unknown"};
        const UpdateDescription update{.version = "9.9.9",
                                       .current_version = "0.1.9",
                                       .entry = {argv[2], base64_of_file(argv[5])},
                                       .platform_keys = {"linux-x86_64"},
                                       .notes = {},
                                       .pub_date = {}};
        const HttpClient client({.user_agent = updater_user_agent("0.1.9"),
                                 .extra_ca_file = argv[3],
                                 .stop = {},
                                 .proxies = {}});
        auto package = download_package(config, update, client);
        if (!package) {
            std::fprintf(stderr, "%s\n", package.error().message.c_str());
            return 1;
        }
        std::printf("%ld\n", peak_kib());
        return 0;
    }
    std::fprintf(stderr, "usage: update_probe verify|download ...\n");
    return 2;
}
