#include "rephrase/generate_client.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "app/names.hpp"
#include "rephrase/popup_events.hpp"
#include "support/http.hpp"

namespace parlune {

shell::Result<void> emit_rephrase_chunk(const shell::App& app, std::uint64_t request_id, std::string_view text) {
  return app.emit_to(kPopupWindow, events::kChunk, chunk_payload(request_id, text));
}

namespace {

// Gathers the text that arrives within one frame into one `rephrase:chunk`: a fast stream costs the
// page one update per frame, not one per network read. Text that comes after a quiet frame goes
// out at once; text within a frame of the last event waits for that frame's end on a timer. Lives
// on the task's strand, so the timer's handler never runs beside the task; once the task is gone
// (ended or aborted) nothing more is emitted.
class ChunkBatcher {
 public:
  ChunkBatcher(shell::App app, std::uint64_t request_id, std::chrono::milliseconds frame,
               boost::asio::any_io_executor executor)
      : pending_(std::make_shared<Pending>(Pending{std::move(app), request_id})),
        frame_(frame),
        timer_(std::move(executor)) {}
  ChunkBatcher(const ChunkBatcher&) = delete;
  ChunkBatcher& operator=(const ChunkBatcher&) = delete;
  ~ChunkBatcher() { pending_->open = false; }

  void add(std::string_view text) {
    pending_->text.append(text);
    if (pending_->armed) return;
    auto since = Clock::now() - pending_->last_emit;
    if (since >= frame_) return pending_->emit();
    pending_->armed = true;
    timer_.expires_after(frame_ - since);
    timer_.async_wait([pending = pending_](const boost::system::error_code& error) {
      pending->armed = false;
      if (!error && pending->open) pending->emit();
    });
  }
  // Sends what waits now, before the answer's final event.
  void flush() {
    timer_.cancel();
    pending_->armed = false;
    pending_->emit();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    shell::App app;
    std::uint64_t request_id;
    std::string text{};
    Clock::time_point last_emit{};
    bool armed = false;
    bool open = true;
    void emit() {
      if (text.empty()) return;
      log_emit_failure("rephrase chunk", emit_rephrase_chunk(app, request_id, text));
      text.clear();
      last_emit = Clock::now();
    }
  };

  std::shared_ptr<Pending> pending_;
  std::chrono::milliseconds frame_;
  boost::asio::steady_timer timer_;
};

// Forwards the 2xx answer's text through `batcher` and gives the outcome; at most `limit` bytes are
// forwarded, and an answer past that ends there as incomplete.
rt::Task<GenerateOutcome> forward_answer(http::Response& response, ChunkBatcher& batcher, std::size_t limit,
                                         std::optional<std::string> language) {
  Utf8Splitter splitter;
  std::size_t forwarded = 0;
  for (;;) {
    auto piece = co_await response.next_piece();
    if (!piece) co_return GenerateOutcome{GenerateOutcome::Incomplete{}};
    if (!*piece) break;
    const bool over = (*piece)->size() > limit - forwarded;
    std::string_view bytes = over ? (*piece)->substr(0, limit - forwarded) : **piece;
    forwarded += bytes.size();
    auto step = splitter.feed(bytes);
    if (!step.chunk.empty()) batcher.add(step.chunk);
    if (step.invalid || over) co_return GenerateOutcome{GenerateOutcome::Incomplete{}};
  }
  if (splitter.holds_bytes()) co_return GenerateOutcome{GenerateOutcome::Incomplete{}};
  co_return GenerateOutcome{GenerateOutcome::Complete{std::move(language)}};
}

}  // namespace

rt::Task<GenerateResult> request_generate(GenerateCall call) {
  const GenerateRequest fields{.text = call.text,
                               .mode = call.mode,
                               .source = call.source,
                               .previous_output = call.previous_output,
                               .language = call.language,
                               .tone = call.tone};
  http::Request request{generate_url(call.base_url), write_generate_request(fields), "application/json",
                        std::move(call.token), call.limits};
  auto response = co_await http::send(std::move(request));
  if (!response) co_return std::unexpected(GenerateError{GenerateError::Transport{response.error().message}});

  auto status = response->status();
  if (!http::is_success(status)) {
    auto body = co_await response->read_body(kErrorBodyLimit);
    if (!body) co_return std::unexpected(GenerateError{status_fallback(status)});
    co_return std::unexpected(read_generate_error_body(status, *body));
  }

  ChunkBatcher batcher(call.app, call.request_id, call.chunk_frame, co_await boost::asio::this_coro::executor);
  auto outcome = co_await forward_answer(*response, batcher, call.answer_limit,
                                         answer_language(response->header("content-language")));
  batcher.flush();
  co_return outcome;
}

}  // namespace parlune
