#include "rephrase/generate_client.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "app/names.hpp"
#include "rephrase/popup_events.hpp"
#include "support/http.hpp"

namespace parlune {

shell::Result<void> emit_rephrase_chunk(const shell::App& app, std::uint64_t request_id, std::string_view text) {
  return app.emit_to(kPopupWindow, events::kChunk, chunk_payload(request_id, text));
}

rt::Task<GenerateResult> request_generate(GenerateCall call) {
  const GenerateRequest fields{.text = call.text,
                               .mode = call.mode,
                               .source = call.source,
                               .previous_output = call.previous_output,
                               .language = call.language,
                               .tone = call.tone};
  http::Request request{generate_url(call.base_url), write_generate_request(fields), "application/json",
                        std::move(call.token)};
  auto response = co_await http::send(std::move(request));
  if (!response) co_return std::unexpected(GenerateError{GenerateError::Transport{response.error().message}});

  auto status = response->status();
  if (status < 200 || status > 299) {
    auto body = co_await response->read_body();
    if (!body) co_return std::unexpected(GenerateError{status_fallback(status)});
    co_return std::unexpected(read_generate_error_body(status, *body));
  }

  auto answer_lang = answer_language(response->header("content-language"));
  Utf8Splitter splitter;
  for (;;) {
    auto piece = co_await response->next_piece();
    if (!piece) co_return GenerateOutcome{GenerateOutcome::Incomplete{}};
    if (!*piece) break;
    auto step = splitter.feed(**piece);
    if (!step.chunk.empty()) log_emit_failure("rephrase chunk", emit_rephrase_chunk(call.app, call.request_id, step.chunk));
    if (step.invalid) co_return GenerateOutcome{GenerateOutcome::Incomplete{}};
  }
  if (splitter.holds_bytes()) co_return GenerateOutcome{GenerateOutcome::Incomplete{}};
  co_return GenerateOutcome{GenerateOutcome::Complete{std::move(answer_lang)}};
}

}  // namespace parlune
