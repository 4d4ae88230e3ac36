#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "test_folder.hpp"

namespace pindrel::test_support {

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

inline std::string as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A key pair made by the real minisign tool, and signatures made with it: Base64 of the files,
// as the configuration and the feed carry them.
class MinisignSigner {
  public:
    explicit MinisignSigner(const std::filesystem::path& folder) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        const int status = run_program({"minisign", "-G", "-W", "-f", "-p", public_file().string(),
                                        "-s", secret_file().string()});
        EXPECT_EQ(status, 0) << "minisign -G";
    }
    std::filesystem::path public_file() const { return m_folder / "update.pub"; }
    std::filesystem::path secret_file() const { return m_folder / "update.key"; }
    std::string public_key() const { return base64(read_text(public_file())); }

    // Base64 of the signature file for `bytes`: prehashed, or legacy when asked.
    std::string sign(std::span<const std::uint8_t> bytes, bool legacy = false,
                     const std::string& trusted_comment = "timestamp:1 file:package") const {
        const auto file = m_folder / ("package-" + std::to_string(++m_count));
        write_text(file, as_text(bytes));
        std::vector<std::string> command{"minisign", "-S",          "-s", secret_file().string(),
                                         "-m",       file.string(), "-t", trusted_comment};
        if (legacy) command.emplace_back("-l");
        EXPECT_EQ(run_program(command), 0) << "minisign -S";
        return base64(read_text(file.string() + ".minisig"));
    }
    std::string sign(const std::string& bytes, bool legacy = false,
                     const std::string& trusted_comment = "timestamp:1 file:package") const {
        return sign(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                    legacy, trusted_comment);
    }

  private:
    std::filesystem::path m_folder;
    mutable int m_count = 0;
};

// The trusted comment the release pipeline signs a release with: its version and, when given,
// the manifest's platform key it is for ("minisign -S -t 'version:1.2.3 target:…'").
inline std::string signed_as(const std::string& version, const std::string& target = {}) {
    return "timestamp:1 file:package version:" + version +
           (target.empty() ? "" : "\ttarget:" + target);
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace pindrel::test_support
