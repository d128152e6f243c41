/*
 * Reads minisign key and signature text into fixed-size byte arrays and checks them with
 * libsodium. The parsers split the text into lines, decode each base64 line to an exact length,
 * check the two-byte algorithm tag and copy out the key id and key or signature;
 * parse_encoded_public_key first unwraps base64 of the whole key file. verify initialises
 * libsodium itself, compares key ids, checks the signature over the file or its BLAKE2b hash, then
 * the global signature over the signature and trusted comment.
 */
#include "support/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace parlune::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A key file is two short lines; anything much longer is not one.
constexpr std::size_t kMaxPublicKeyFileBytes = 1024;

Result<void> sodium_ready() {
  // Idempotent and safe from any thread; only a failure to initialise (no entropy source) is negative.
  if (sodium_init() < 0) return shell::fail("libsodium could not be initialised");
  return {};
}

// Splits on "\n", dropping one "\r" before each line end; a final line end gives no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Example: "a\r\nb\n" gives "a" and "b"; "a\n\nb" keeps the empty middle line; empty text gives
  // no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes standard base64 that must fill exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view base64, std::size_t size) {
  // The buffer holds exactly `size` bytes, so longer input fails inside the decode; the checks
  // below reject shorter input and any characters left unread.
  std::vector<std::uint8_t> bytes(size);
  std::size_t decoded = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(), nullptr, &decoded, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  if (decoded != size || end != base64.data() + base64.size()) return std::nullopt;
  return bytes;
}

std::optional<std::string> decode_text(std::string_view base64, std::size_t max_bytes) {
  // Bounds the input before allocating: for 1024 bytes at most 1368 characters. Each four
  // characters give at most three bytes, so the buffer fits the decoded text; parse_public_key
  // checks its length again.
  if (base64.size() > (max_bytes / 3 + 1) * 4) return std::nullopt;
  std::string text(base64.size() / 4 * 3 + 3, '\0');
  std::size_t decoded = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), base64.data(), base64.size(),
                        nullptr, &decoded, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  if (end != base64.data() + base64.size()) return std::nullopt;
  text.resize(decoded);
  return text;
}

// The caller must point `from` at N readable bytes; the exact sizes given to decode_exact
// guarantee it here.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::copy_n(from, N, to.begin());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  if (text.size() > kMaxPublicKeyFileBytes) return shell::fail("public key: too long");
  auto lines = lines_of(text);
  // The untrusted comment is optional and dropped only as the first line.
  if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  if (lines.size() != 1) return shell::fail("public key: expected one key line");
  // 42 bytes: the tag "Ed", an 8-byte key id and the 32-byte key.
  auto bytes = decode_exact(lines.front(), 2 + kKeyIdBytes + kPublicKeyBytes);
  if (!bytes) return shell::fail("public key: the key line is not a base64 minisign key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return shell::fail("public key: not an Ed25519 key");
  PublicKey key;
  copy_into(key.key_id, bytes->data() + 2);
  copy_into(key.key, bytes->data() + 2 + kKeyIdBytes);
  return key;
}

Result<PublicKey> parse_encoded_public_key(std::string_view base64_of_file) {
  auto text = decode_text(base64_of_file, kMaxPublicKeyFileBytes);
  if (!text) return shell::fail("public key: not base64");
  return parse_public_key(*text);
}

Result<Signature> parse_signature(std::string_view text) {
  if (text.size() > kMaxSignatureFileBytes) return shell::fail("signature: too long");
  auto lines = lines_of(text);
  // Exactly four lines; a final line end adds no empty fifth one.
  if (lines.size() != 4) return shell::fail("signature: expected four lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) return shell::fail("signature: no untrusted comment line");
  if (!lines[2].starts_with(kTrustedPrefix)) return shell::fail("signature: no trusted comment line");

  // 74 bytes: the two-byte tag, the key id and the 64-byte signature.
  auto bytes = decode_exact(lines[1], 2 + kKeyIdBytes + kSignatureBytes);
  if (!bytes) return shell::fail("signature: the signature line is not a base64 minisign signature");
  Signature signature;
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd')
    signature.algorithm = Algorithm::Legacy;
  else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D')
    signature.algorithm = Algorithm::Prehashed;
  else
    return shell::fail("signature: unknown signature algorithm");
  copy_into(signature.key_id, bytes->data() + 2);
  copy_into(signature.signature, bytes->data() + 2 + kKeyIdBytes);

  // This text, with any "\r" already dropped by lines_of, is what the global signature is checked
  // against.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  // The global line carries no tag or key id, only the 64 signature bytes.
  auto global = decode_exact(lines[3], kSignatureBytes);
  if (!global) return shell::fail("signature: the global signature line is not base64 of 64 bytes");
  copy_into(signature.global_signature, global->data());
  return signature;
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message) {
  if (auto ready = sodium_ready(); !ready) return ready;
  // A signature from another key fails here, with its own text, before any signature check.
  if (signature.key_id != key.key_id) return shell::fail("signature: made with another key");

  // Used only for the prehashed form, where the file's 64-byte BLAKE2b hash is what was signed.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  const std::uint8_t* signed_bytes = message.data();
  std::size_t signed_size = message.size();
  if (signature.algorithm == Algorithm::Prehashed) {
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    signed_bytes = hash.data();
    signed_size = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, signed_size, key.key.data()) != 0)
    return shell::fail("signature: does not match the file");

  // The global signature covers the file's signature followed by the trusted comment.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  // The signature's 64 bytes, then the comment's bytes, with nothing between them.
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return shell::fail("signature: the trusted comment was not signed with this key");
  return {};
}

}  // namespace parlune::minisign
