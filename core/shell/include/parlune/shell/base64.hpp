#pragma once
// Base64 (RFC 4648, the standard alphabet), as pages and keys carry it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::shell {

// `bytes` in base64, padded.
std::string encode_base64(std::string_view bytes);

// The bytes that `text` encodes, padded or not; none for a character outside the alphabet, data after
// the padding or more padding than a group allows.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace parlune::shell
