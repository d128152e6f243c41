/*
 * Converts bytes to and from base64 text with '=' padding. Encoding packs three bytes into four
 * characters. Decoding gathers six bits per character and emits a byte whenever eight are
 * available.
 */
#include "parlune/shell/base64.hpp"

namespace parlune::shell {

namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string encoded;
  // Example: bytes 0x4D 0x61 give chunk 0x4D6100. Three characters come from it and the fourth is
  // '=' because i + 2 is past the end.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    auto byte = [&](std::size_t at) { return std::uint32_t(static_cast<unsigned char>(bytes[at])); };
    std::uint32_t chunk = byte(i) << 16;
    if (i + 1 < bytes.size()) chunk |= byte(i + 1) << 8;
    if (i + 2 < bytes.size()) chunk |= byte(i + 2);
    encoded += kAlphabet[(chunk >> 18) & 63];
    encoded += kAlphabet[(chunk >> 12) & 63];
    encoded += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    encoded += i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
  }
  return encoded;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;  // data after padding
    auto index = kAlphabet.find(c);
    if (index == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  if (padding > 2 || (text.size() % 4 != 0 && padding > 0)) return std::nullopt;
  return out;
}

}  // namespace parlune::shell
