/*
 * Reads minisign key and signature files and checks package bytes against them with libsodium. The
 * files arrive as Base64 of the whole text, so reading goes in layers: the outer Base64 is
 * decoded, the text is cut into lines, and the key and signature lines are decoded once more into
 * an algorithm, a key id and the raw bytes. PackageVerifier takes the parsed pair, then every
 * chunk in order through feed(), then one finish(). Parsing alone proves nothing: the trusted
 * comment counts only after finish() has succeeded.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace pindrel::updater {
namespace {

using platform::fail;
using platform::Result;

// minisign's own limit on a comment line.
constexpr std::size_t max_comment_bytes = 1024;
// A signature file is four short lines; anything much larger is not one.
constexpr std::size_t max_encoded_file = 8 * 1024;

// Both prefixes end in a colon and a space, which check_comment cuts off by count for its error
// text.
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

bool sodium_ready() {
    // sodium_init answers 0 the first time, 1 when it has already run and -1 on failure, hence >=
    // 0. The static makes the call happen once even with several threads, and a failure is
    // remembered as well.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict Base64 (standard alphabet, padded); `ignore` lists characters skipped anywhere.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, const char* ignore,
                                                std::string_view what) {
    // Four characters hold three bytes, and the extra three cover the rounding: 56 characters
    // reserve 45 bytes for the 42 of a key line.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character it cannot read and still
    // reports success, so the comparison with the end of the text is what refuses trailing
    // characters.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return fail(std::string(what) + " is not valid Base64");
    out.resize(length);
    return out;
}

// The file's lines without their line ends ("\n" or "\r\n"); a final line end is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The lines are views into `text`, which must outlive them. Empty lines are kept and counted:
    // "a\n\nb" gives three, so a stray blank line fails the callers' line counts.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // This break must come before the step below: npos + 1 wraps to 0, nothing would be
        // removed and the loop would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<std::string> decode_file(std::string_view base64_of_file, std::string_view what) {
    // Refused before decoding, so the buffer allocated for it stays small.
    if (base64_of_file.size() > max_encoded_file) return fail(std::string(what) + " is too long");
    // Line ends are skipped in the outer Base64, so wrapped text is accepted. The lines inside the
    // file are decoded with nothing to skip.
    auto bytes = decode_base64(base64_of_file, "\r\n", what);
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
}

Result<void> check_comment(std::string_view line, std::string_view prefix, std::string_view what) {
    // The limit counts the whole line, prefix included. For the message "untrusted comment: " is
    // shortened to "untrusted comment".
    if (!line.starts_with(prefix) || line.size() > max_comment_bytes)
        return fail(std::string(what) + " has no valid " +
                    std::string(prefix.substr(0, prefix.size() - 2)));
    return {};
}

// Has no bounds check: the caller must already know that `bytes` holds at least from + N bytes,
// which is why the readers test exact sizes first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes,
               std::size_t from) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view base64_of_file) {
    if (!sodium_ready()) return fail("libsodium could not start");
    auto file = decode_file(base64_of_file, "the update key");
    if (!file) return std::unexpected(file.error());
    const auto lines = lines_of(*file);
    if (lines.size() != 2) return fail("the update key is not a minisign public key file");
    if (auto ok = check_comment(lines[0], untrusted_prefix, "the update key"); !ok)
        return std::unexpected(ok.error());
    auto key_line = decode_base64(lines[1], nullptr, "the update key line");
    if (!key_line) return std::unexpected(key_line.error());
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the
    // offsets 2 and 10 below. The size is tested first so that the two letters can be read.
    if (key_line->size() != 42 || (*key_line)[0] != 'E' || (*key_line)[1] != 'd')
        return fail("the update key is not an Ed25519 minisign key");
    PublicKey key;
    copy_into(key.key_id, *key_line, 2);
    copy_into(key.key, *key_line, 10);
    return key;
}

Result<Signature> read_signature(std::string_view base64_of_file) {
    if (!sodium_ready()) return fail("libsodium could not start");
    auto file = decode_file(base64_of_file, "the signature");
    if (!file) return std::unexpected(file.error());
    const auto lines = lines_of(*file);
    if (lines.size() != 4) return fail("the signature is not a minisign signature file");
    if (auto ok = check_comment(lines[0], untrusted_prefix, "the signature"); !ok)
        return std::unexpected(ok.error());
    auto signature_line = decode_base64(lines[1], nullptr, "the signature line");
    if (!signature_line) return std::unexpected(signature_line.error());
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
    if (signature_line->size() != 74) return fail("the signature line has the wrong length");
    Signature signature;
    const std::string_view algorithm(reinterpret_cast<const char*>(signature_line->data()), 2);
    if (algorithm == "ED")
        signature.algorithm = SignatureAlgorithm::prehashed;
    else if (algorithm == "Ed")
        signature.algorithm = SignatureAlgorithm::legacy;
    else
        return fail("the signature's algorithm is not one minisign knows");
    copy_into(signature.key_id, *signature_line, 2);
    copy_into(signature.signature, *signature_line, 10);
    if (auto ok = check_comment(lines[2], trusted_prefix, "the signature"); !ok)
        return std::unexpected(ok.error());
    // check_comment has confirmed the prefix, so the cut is in range. The text is copied because
    // the lines point into `file`, which ends with this function.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = decode_base64(lines[3], nullptr, "the global signature");
    if (!global) return std::unexpected(global.error());
    if (global->size() != 64) return fail("the global signature has the wrong length");
    // Only the length has been checked so far; finish() does the verification.
    copy_into(signature.global_signature, *global, 0);
    return signature;
}

// Defined here so that the header can do without sodium.h.
struct PackageVerifier::HashState {
    crypto_generichash_state state;
};

// Keeps its own copies of the key and signature. m_hash stays null for a legacy signature and when
// libsodium could not start, and finish() tells those cases apart.
PackageVerifier::PackageVerifier(const PublicKey& key, const Signature& signature)
    : m_key(key), m_signature(signature) {
    if (m_signature.algorithm == SignatureAlgorithm::prehashed && sodium_ready()) {
        m_hash = std::make_unique<HashState>();
        // An unkeyed hash of 64 bytes, the 512 bits a prehashed signature covers. The length is
        // part of the hash, so it must be the same here and in the final call.
        crypto_generichash_init(&m_hash->state, nullptr, 0, crypto_generichash_BYTES_MAX);
    }
}

// Has to stand after HashState: unique_ptr needs the complete type to delete it.
PackageVerifier::~PackageVerifier() = default;

void PackageVerifier::feed(std::span<const std::uint8_t> chunk) {
    // Where the chunks are cut does not matter, but their order does. For a legacy signature this
    // does nothing.
    if (m_hash) crypto_generichash_update(&m_hash->state, chunk.data(), chunk.size());
}

Result<void> PackageVerifier::finish(std::span<const std::uint8_t> whole) {
    if (!sodium_ready()) return fail("libsodium could not start");
    // The key id only gives a clearer error for the wrong key; the signature checks below are what
    // decide.
    if (m_signature.key_id != m_key.key_id) return fail("the signature was made with another key");
    bool valid = false;
    if (m_signature.algorithm == SignatureAlgorithm::prehashed) {
        // Null here means that an earlier finish() has already used up the hash.
        if (!m_hash) return fail("the package hash was not computed");
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&m_hash->state, digest.data(), digest.size());
        m_hash.reset();  // a second finish() must not reuse a spent state
        valid = crypto_sign_verify_detached(m_signature.signature.data(), digest.data(),
                                            digest.size(), m_key.key.data()) == 0;
    } else {
        // A legacy check reads `whole` and nothing that went through feed(); the prehashed branch
        // does the reverse. Passing the same bytes to both keeps the result independent of the
        // algorithm.
        valid = crypto_sign_verify_detached(m_signature.signature.data(), whole.data(),
                                            whole.size(), m_key.key.data()) == 0;
    }
    if (!valid) return fail("the package does not match its signature");

    // The global signature covers the 64 signature bytes followed directly by the comment text,
    // without its prefix or line end: a comment of 20 bytes makes a message of 84. This ties the
    // comment to this one package signature, so it cannot be moved to another.
    std::vector<std::uint8_t> signed_comment(m_signature.signature.begin(),
                                             m_signature.signature.end());
    signed_comment.insert(signed_comment.end(), m_signature.trusted_comment.begin(),
                          m_signature.trusted_comment.end());
    if (crypto_sign_verify_detached(m_signature.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), m_key.key.data()) != 0)
        return fail("the trusted comment does not match its signature");
    return {};
}

Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const std::uint8_t> bytes) {
    PackageVerifier verifier(key, signature);
    // The same buffer goes to feed() and finish(), so either algorithm finds its input.
    verifier.feed(bytes);
    return verifier.finish(bytes);
}

Result<void> verify(std::string_view base64_public_key, std::string_view base64_signature,
                    std::span<const std::uint8_t> bytes) {
    auto key = read_public_key(base64_public_key);
    if (!key) return std::unexpected(key.error());
    auto signature = read_signature(base64_signature);
    if (!signature) return std::unexpected(signature.error());
    return verify(*key, *signature, bytes);
}

}  // namespace pindrel::updater
