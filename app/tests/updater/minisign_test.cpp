/*
 * Checks the reading of minisign keys and signatures and the verifying of packages with them. Real
 * signatures from two throwaway keys are accepted, then refused once the key, the package or the
 * trusted comment is changed. Verification is tried both in one call and through PackageVerifier,
 * which is fed chunks and then given the whole package. The reader tests use filler bytes of the
 * right lengths, since reading checks only the form.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "minisign_signer.hpp"
#include "test_folder.hpp"

namespace pindrel::updater {
namespace {

using test_support::base64;
using test_support::bytes_of;
using test_support::MinisignSigner;
using test_support::TestFolder;

class Minisign : public ::testing::Test {
  protected:
    // Comes first because both signers keep their keys in it.
    TestFolder folder;
    MinisignSigner signer{folder.path() / "keys"};
    MinisignSigner other{folder.path() / "other"};
    // 100,009 bytes, which is not a multiple of the chunk size used below.
    std::vector<std::uint8_t> package = bytes_of(std::string(100'000, 'x') + "installer");
};

// Replaces one line of a Base64-encoded signature file.
std::string with_line(const std::string& base64_file, std::size_t index, const std::string& line) {
    // Base64 text is longer than what it decodes to, so its own size is room enough.
    std::vector<std::uint8_t> raw(base64_file.size());
    std::size_t length = 0;
    sodium_base642bin(raw.data(), raw.size(), base64_file.data(), base64_file.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    std::string text(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(length));
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        // Counts on a newline after each line, the last one included.
        const auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // Lines count from 0: untrusted comment, signature, trusted comment, global signature. An
    // index past the end throws and so fails the test.
    lines.at(index) = line;
    std::string out;
    for (const auto& each : lines) out += each + "\n";
    return base64(out);
}

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesOfTheTool) {
    for (const bool legacy : {false, true}) {
        const std::string signature = signer.sign(package, legacy);
        auto read = read_signature(signature);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->algorithm,
                  legacy ? SignatureAlgorithm::legacy : SignatureAlgorithm::prehashed);
        EXPECT_TRUE(verify(signer.public_key(), signature, package)) << "legacy " << legacy;

        // As a download feeds it: in uneven chunks, then the whole buffer.
        PackageVerifier streaming(*read_public_key(signer.public_key()), *read);
        // 24 chunks of 4093 bytes make 98,232, and the last one holds the remaining 1,777.
        for (std::size_t at = 0; at < package.size(); at += 4093)
            streaming.feed(
                std::span(package).subspan(at, std::min<std::size_t>(4093, package.size() - at)));
        // A legacy signature covers the bytes themselves, while a prehashed one covers a hash that
        // the chunks can build up; hence the whole package is passed again.
        EXPECT_TRUE(streaming.finish(package)) << "legacy " << legacy;
    }
}

TEST_F(Minisign, RefusesAnotherKeyATamperedPackageOrATamperedComment) {
    const std::string signature = signer.sign(package);
    auto tampered = package;
    // A single flipped bit must be enough.
    tampered[500] ^= 1;
    // The key id tells the keys apart, so this gets its own message rather than a failed match.
    EXPECT_EQ(verify(other.public_key(), signature, package).error().message,
              "the signature was made with another key");
    EXPECT_EQ(verify(signer.public_key(), signature, tampered).error().message,
              "the package does not match its signature");
    // The package's own signature still holds here. It is the global signature, made over that
    // signature and the comment, that no longer fits.
    EXPECT_EQ(verify(signer.public_key(), with_line(signature, 2, "trusted comment: timestamp:2"),
                     package)
                  .error()
                  .message,
              "the trusted comment does not match its signature");
    // Another key's signature line under this key's id: the signature itself must hold.
    const std::string foreign = other.sign(package);
    auto own = *read_signature(signature);
    auto forged = *read_signature(foreign);
    // With the id copied, the check of ids passes and the refusal has to come from the signature.
    forged.key_id = own.key_id;
    EXPECT_FALSE(verify(*read_public_key(signer.public_key()), forged, package));
    // The legacy form is checked over the bytes themselves.
    EXPECT_FALSE(verify(signer.public_key(), signer.sign(package, true), tampered));
}

TEST(MinisignReader, RefusesWhatIsNotAKeyOrASignatureFile) {
    // Two letters for the algorithm, then 8 bytes of key id and 32 of key.
    const std::string key_line = base64(std::string("Ed") + std::string(40, 'k'));
    // Here 8 bytes of key id and 64 of signature follow the algorithm.
    const std::string sig_line = base64(std::string("ED") + std::string(72, 's'));
    const std::string global = base64(std::string(64, 'g'));
    EXPECT_TRUE(read_public_key(base64("untrusted comment: k\n" + key_line + "\n")));
    // Line ends of the Windows kind are accepted too.
    EXPECT_TRUE(read_signature(base64("untrusted comment: s\r\n" + sig_line +
                                      "\r\ntrusted comment: t\r\n" + global + "\r\n")));
    // Mostly the good key with one thing wrong, such as 39 bytes after "Ed" instead of 40. "ED"
    // marks a prehashed signature and is not accepted for a key.
    const std::string bad_keys[] = {
        "not base64!",
        base64("untrusted comment: k\n"),
        base64(key_line + "\n"),
        base64("comment: k\n" + key_line + "\n"),
        base64("untrusted comment: k\n" + base64(std::string("ED") + std::string(40, 'k')) + "\n"),
        base64("untrusted comment: k\n" + base64(std::string("Ed") + std::string(39, 'k')) + "\n"),
        base64("untrusted comment: k\n" + key_line + "\nextra\n"),
        base64("untrusted comment: " + std::string(2000, 'c') + "\n" + key_line + "\n"),
        std::string(20'000, 'A'),
    };
    // Cut to 60 characters, as one of the texts is 20,000 long.
    for (const auto& text : bad_keys) EXPECT_FALSE(read_public_key(text)) << text.substr(0, 60);
    // In turn: no global signature, an unknown algorithm, 71 bytes instead of 72, a wrong comment
    // prefix, 63 bytes instead of 64, and a stray character after the last line's Base64.
    const std::string bad_signatures[] = {
        base64("untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n"),
        base64("untrusted comment: s\n" + base64(std::string("Ex") + std::string(72, 's')) +
               "\ntrusted comment: t\n" + global + "\n"),
        base64("untrusted comment: s\n" + base64(std::string("ED") + std::string(71, 's')) +
               "\ntrusted comment: t\n" + global + "\n"),
        base64("untrusted comment: s\n" + sig_line + "\ncomment: t\n" + global + "\n"),
        base64("untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n" +
               base64(std::string(63, 'g')) + "\n"),
        base64("untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n" + global + "x\n"),
    };
    for (const auto& text : bad_signatures) EXPECT_FALSE(read_signature(text));
}

}  // namespace
}  // namespace pindrel::updater
