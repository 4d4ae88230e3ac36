#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace pindrel::updater {

using KeyId = std::array<std::uint8_t, 8>;

// A minisign public key: algorithm "Ed", key id, Ed25519 key.
struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
    prehashed,  // "ED": the signature covers the BLAKE2b-512 hash of the file
    legacy,     // "Ed": the signature covers the file itself
};

// A minisign signature file: the signature line and the trusted comment with its global
// signature.
struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Reads Base64 of a public key file: an untrusted comment line, then the key line.
platform::Result<PublicKey> read_public_key(std::string_view base64_of_file);
// Reads Base64 of a signature file: untrusted comment, signature, trusted comment, global
// signature.
platform::Result<Signature> read_signature(std::string_view base64_of_file);

// Checks a package as its bytes arrive. A prehashed signature needs only the running hash, so
// finish() makes no second pass; a legacy one is checked over the whole buffer at the end.
class PackageVerifier {
  public:
    PackageVerifier(const PublicKey& key, const Signature& signature);
    ~PackageVerifier();
    PackageVerifier(const PackageVerifier&) = delete;
    PackageVerifier& operator=(const PackageVerifier&) = delete;

    void feed(std::span<const std::uint8_t> chunk);
    // `whole` is every byte fed, in one buffer.
    platform::Result<void> finish(std::span<const std::uint8_t> whole);

  private:
    struct HashState;
    PublicKey m_key;
    Signature m_signature;
    std::unique_ptr<HashState> m_hash;
};

// The whole check at once: key id, signature over the bytes, global signature over the
// signature and the trusted comment.
platform::Result<void> verify(const PublicKey& key, const Signature& signature,
                              std::span<const std::uint8_t> bytes);
// The same from the Base64 texts of the feed and the configuration.
platform::Result<void> verify(std::string_view base64_public_key, std::string_view base64_signature,
                              std::span<const std::uint8_t> bytes);

}  // namespace pindrel::updater
