// Feeds arbitrary bytes to the streamed-UTF-8 splitter in arbitrary pieces and checks what it
// forwards: only whole, valid characters, in order, never more than three bytes held back, and an
// end that agrees with a whole-input validation.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rephrase/generate_protocol.hpp"
#include "support/text.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// The length of the longest valid UTF-8 prefix, found by the shared validator.
std::size_t valid_prefix(std::string_view bytes) {
  std::size_t length = bytes.size();
  while (!parlune::is_valid_utf8(bytes.substr(0, length))) --length;
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte seeds the piece lengths; the rest is the body.
  unsigned seed = data[0];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  parlune::Utf8Splitter splitter;
  std::string forwarded;
  std::size_t fed = 0;
  bool invalid = false;
  while (fed < body.size() || fed == 0) {
    seed = seed * 1103515245u + 12345u;
    std::size_t length = (seed >> 16) % 6;  // zero-length pieces included
    auto piece = body.substr(fed, length);
    fed += piece.size();
    auto step = splitter.feed(piece);
    if (!step.chunk.empty()) {
      require(parlune::is_valid_utf8(step.chunk));
      forwarded.append(step.chunk);
    }
    require(body.substr(0, forwarded.size()) == forwarded);
    if (step.invalid) {
      invalid = true;
      break;
    }
    require(fed - forwarded.size() <= 3);
    if (body.empty()) break;
  }

  auto longest = valid_prefix(body);
  if (invalid) {
    require(forwarded.size() == longest);
    require(longest < body.size());
  } else if (splitter.holds_bytes()) {
    // Ended inside a character that further bytes could still complete.
    require(forwarded.size() == longest);
    require(body.size() - longest <= 3);
  } else {
    require(forwarded == body);
  }
  return 0;
}
