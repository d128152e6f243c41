#pragma once
// One call of the backend's generation endpoint: the request posted, the streamed answer forwarded
// to the popup as `rephrase:chunk` events while it arrives, and the answer's outcome or error. The
// transport-free pieces are in generate_protocol.hpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "parlune/shell/app.hpp"
#include "rephrase/generate_protocol.hpp"
#include "support/build_settings.hpp"
#include "support/http.hpp"
#include "support/runtime.hpp"

namespace parlune {

// Sends one piece of the answer to the popup window.
shell::Result<void> emit_rephrase_chunk(const shell::App& app, std::uint64_t request_id, std::string_view text);

// The most of an answer that is forwarded: an answer past it ends as incomplete there. Generous:
// far above any real result, and far below what would exhaust the pages.
inline constexpr std::size_t kAnswerLimit = 32u << 20;
// The most of an error answer's body that is read; the backend's error record is a few lines.
inline constexpr std::size_t kErrorBodyLimit = 4096;
// The text that arrives within one frame of the page (60 per second) goes out as one chunk.
inline constexpr std::chrono::milliseconds kChunkFrame{16};

// Posts the request to `base_url` + "/generate" and forwards the 2xx answer to the popup piece by
// piece. The stream may take as long as the backend needs while it keeps arriving; a connection
// that cannot be made or an answer that stalls ends the call (`limits`). An abort of the calling
// task ends the call at its current wait, and no chunk is emitted after it.
struct GenerateCall {
  shell::App app;  // the popup there gets the chunks
  std::uint64_t request_id = 0;
  std::string text{};
  std::string mode{};    // "rephrase" or "explain"
  std::string source{};  // "picker", "direct" or "replay"
  std::optional<std::string> previous_output{};
  std::optional<std::string> language{};
  std::optional<std::string> tone{};
  std::optional<std::string> token{};
  std::string base_url = std::string(build::backend_base_url());
  http::Limits limits{};
  std::size_t answer_limit = kAnswerLimit;
  std::chrono::milliseconds chunk_frame = kChunkFrame;
};

rt::Task<GenerateResult> request_generate(GenerateCall call);

}  // namespace parlune
