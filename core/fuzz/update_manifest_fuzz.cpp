// Reads arbitrary bytes as a release manifest, a version, a signature file and a public key: each
// parses or answers an error, a signature's trusted comment lies within its input, and a signature
// never verifies under a key it does not name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/minisign.hpp"
#include "support/update_manifest.hpp"
#include "support/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto manifest = parlune::parse_manifest(text)) (void)parlune::parse_version(manifest->version);
  (void)parlune::parse_version(text);
  (void)parlune::minisign::parse_public_key(text);
  (void)parlune::minisign::parse_encoded_public_key(text);
  if (auto signature = parlune::minisign::parse_signature(text)) {
    if (signature->trusted_comment.size() > size) std::abort();
    // A key with another identifier is refused before any cryptography.
    parlune::minisign::PublicKey key;
    key.key_id = signature->key_id;
    key.key_id[0] ^= 0xff;
    if (parlune::minisign::verify(key, *signature, {data, size})) std::abort();
  }
  return 0;
}
