// Reads arbitrary bytes as the backend's error body under an arbitrary status and checks that every
// body gives one of the three outcomes the generation task can report.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rephrase/generate_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  auto status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  auto error = parlune::read_generate_error_body(status, body);
  if (std::holds_alternative<parlune::GenerateError::TooLong>(error.value) && status != 400) std::abort();
  if (std::holds_alternative<parlune::GenerateError::Transport>(error.value)) std::abort();
  if (error.status_code() && *error.status_code() != status) std::abort();
  (void)error.display_text();
  return 0;
}
