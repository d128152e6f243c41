/*
 * Serves packed page files: a two-level hash table finds a file's record by its path, decompress
 * expands its brotli bytes into a buffer of exactly the recorded size, and mime_for_path picks a
 * content type from the path's extension. The functions are independent; a caller looks a file up,
 * then decompresses it and names its type.
 */
#include <parlune/shell/pages.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace parlune::shell {

// An empty table answers null at once, which also keeps both modulo operations from dividing by
// zero.
const PageFile* PageTable::find(std::string_view path) const {
  if (files_.empty() || displacements_.empty()) return nullptr;
  // The path's hash under the table's seed picks a bucket; that bucket's displacement, used as a
  // second seed, picks the slot.
  const std::uint64_t bucket = page_hash(path, bucket_seed_) % displacements_.size();
  const std::uint64_t slot = page_hash(path, displacements_[bucket]) % files_.size();
  // Every key hashes to some slot; only the stored path says whether it is the one asked for.
  const PageFile& file = files_[slot];
  return file.path == path ? &file : nullptr;
}

namespace {

// Lets unique_ptr destroy the decoder on every return path below.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::string failure(const PageFile& file, std::string_view reason) {
  return fmt::format("decompressing page {}: {}", file.path, reason);
}

}  // namespace

// Succeeds only if the stream decodes to exactly the recorded size and uses every input byte.
Result<std::string> decompress(const PageFile& file) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return fail(failure(file, "cannot create a brotli decoder"));

  // Sized from the record, so a stream of more bytes than recorded stops with NEEDS_MORE_OUTPUT
  // instead of growing the buffer.
  std::string out(file.size, '\0');
  std::size_t available_in = file.brotli.size();
  const std::uint8_t* next_in = file.brotli.data();
  std::size_t available_out = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());

  // The output buffer holds exactly `size` bytes, so one call either finishes the stream or
  // tells us that the stream is longer, shorter or broken.
  const BrotliDecoderResult result = BrotliDecoderDecompressStream(
      decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      break;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return fail(failure(file, fmt::format("longer than {} bytes", file.size)));
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return fail(failure(file, "the stream is truncated"));
    // Any other result is a broken stream, described by brotli's own error text.
    default:
      return fail(failure(
          file, BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))));
  }
  // The stream ended early: with size 100 and 10 bytes left unfilled, the message is "90 bytes
  // instead of 100".
  if (available_out != 0) {
    return fail(failure(file, fmt::format("{} bytes instead of {}", file.size - available_out,
                                          file.size)));
  }
  if (available_in != 0) return fail(failure(file, "bytes after the end of the stream"));
  return out;
}

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> types{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
  }};
  // With no slash, npos + 1 wraps to 0 and the whole path is the name.
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  // A name with no dot, or only a leading one such as ".css", has no extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";

  // Lowercased so that "INDEX.HTML" still maps to text/html.
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, mime] : types) {
    if (extension == known) return mime;
  }
  return "application/octet-stream";
}

}  // namespace parlune::shell
