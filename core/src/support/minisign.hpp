#pragma once
// minisign public keys and signatures, verified with libsodium: Ed25519 over the file (the legacy
// form, "Ed") or over its BLAKE2b-512 hash (the prehashed form, "ED"), plus the global signature
// that binds the trusted comment to the file's signature.
//
// Every input is outside input (the compiled-in key aside): sizes are bounded and each line is
// checked before it is decoded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "parlune/shell/error.hpp"

namespace parlune::minisign {

using shell::Result;

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
// The longest signature file read: two comment lines and two base64 lines, with room to spare.
inline constexpr std::size_t kMaxSignatureFileBytes = 4096;

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, kPublicKeyBytes> key{};
};

enum class Algorithm { Legacy, Prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, kSignatureBytes> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, kSignatureBytes> global_signature{};
};

// A public key as the key file holds it (an optional "untrusted comment:" line, then the base64 key
// line), or as the base64 key line alone.
Result<PublicKey> parse_public_key(std::string_view text);
// A public key given as the base64 text of the whole key file, as the configuration holds it.
Result<PublicKey> parse_encoded_public_key(std::string_view base64_of_file);

// A signature file's text: "untrusted comment: ...", the signature line, "trusted comment: ...", the
// global signature line.
Result<Signature> parse_signature(std::string_view text);

// Checks that `signature` was made by `key` over `message`, and that its trusted comment is the one
// that was signed. Fails with a text that says which check failed.
Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message);

}  // namespace parlune::minisign
