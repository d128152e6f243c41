// The gtk back end's delivery of streamed chunks to a real page: from a chunk leaving the core
// (App::emit_to on a worker thread, where the generation task calls it) to the page's JavaScript
// handler receiving it, in a WebKitGTK view showing a fixture page (bridge.html?delivery). Run it on
// a display, as one command:
//
//   core/tests/run-under-xvfb build/test/core/page_delivery [--chunks N] [--answer-mb N] [--piece-kib N]
//
// It reports:
//   - one chunk at a time: N chunks of a sentence each, 20 ms apart so that each is delivered alone;
//     the delay from emit_to to the handler, median and p95;
//   - a whole answer: answer-mb MB (20 by default) as chunks of piece-kib KiB (64 by default) sent back
//     to back, as a fast stream coalesced per frame arrives; the time from the first emit_to to the
//     handler receiving the last, and the delays of its chunks;
//   - the load average before and after, since the figures mean little on a busy machine.
// Both ends read the wall clock: the page as performance.timeOrigin + performance.now(), this side
// as std::chrono::system_clock.

#include <parlune/shell/app.hpp>
#include <parlune/shell/gtk.hpp>
#include <parlune/shell/pages.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "load_average.hpp"

namespace parlune::shell::testing {
const PageTable& fixture_pages();
}  // namespace parlune::shell::testing

namespace parlune::shell {
namespace {

using namespace std::chrono_literals;

struct Options {
  int chunks = 300;
  int answer_mb = 20;
  int piece_kib = 64;
};

std::int64_t now_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(fraction * double(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

Context delivery_context() {
  Context context;
  context.identity = {"Parlune", "parlune", "0.4.0", "com.brellwick.parlune", "Brellwick", "bench", "parlune"};
  context.main_window = WindowOptions{.label = "main",
                                      .page = "bridge.html?delivery",
                                      .title = "Page delivery",
                                      .size = {460, 400},
                                      .resizable = false,
                                      .visible = true,
                                      .centered = true};
  context.pages = &testing::fixture_pages();
  context.permissions.grant("plugin:event|listen", {"main"});
  return context;
}

// The page's reports, handed from the main thread to the thread that sends the chunks.
class Reports {
 public:
  void put(Json value) {
    {
      std::lock_guard lock(mutex_);
      arrivals_ = std::move(value);
    }
    arrived_.notify_all();
  }
  std::optional<Json> take(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [&] { return arrivals_.has_value(); })) return std::nullopt;
    return std::exchange(arrivals_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<Json> arrivals_;
};

std::string chunk_payload(std::string_view text) {
  return fmt::format(R"({{"requestId":1,"text":"{}"}})", text);
}

struct Run {
  std::vector<std::int64_t> sent;  // µs, wall clock
  Json arrivals;                   // [[ms, text length], ...]
};

// Sends each text as one chunk, `gap` apart, then asks the page for what it saw.
std::optional<Run> deliver(const App& app, Reports& reports, const std::vector<std::string>& payloads,
                           std::chrono::milliseconds gap) {
  Run run;
  run.sent.reserve(payloads.size());
  for (const auto& payload : payloads) {
    run.sent.push_back(now_micros());
    if (auto sent = app.emit_to("main", "rephrase:chunk", payload); !sent) {
      fmt::print(stderr, "emitting a chunk failed: {}\n", sent.error().message);
      return std::nullopt;
    }
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
  }
  (void)app.emit_to("main", "bench:end", "null");
  auto arrivals = reports.take(300s);
  if (!arrivals || !arrivals->is_array() || arrivals->size() != payloads.size()) {
    fmt::print(stderr, "the page reported {} of {} chunks\n", arrivals && arrivals->is_array() ? arrivals->size() : 0,
               payloads.size());
    return std::nullopt;
  }
  run.arrivals = std::move(*arrivals);
  return run;
}

std::vector<double> delays_ms(const Run& run) {
  std::vector<double> delays;
  for (std::size_t i = 0; i < run.sent.size(); ++i)
    delays.push_back(run.arrivals[i][0].get<double>() - double(run.sent[i]) / 1000.0);
  return delays;
}

int measure(const App& app, Reports& reports, const Options& options) {
  fmt::print("load average before: {}\n", bench::load_average());
  std::vector<std::string> sentences(std::size_t(options.chunks),
                                     chunk_payload("A sentence of a streamed answer, as one chunk brings it. "));
  auto single = deliver(app, reports, sentences, 20ms);
  if (!single) return 1;
  const auto single_delays = delays_ms(*single);
  fmt::print("one chunk at a time ({} chunks, 20 ms apart): median {:.2f} ms, p95 {:.2f} ms, max {:.2f} ms\n",
             single_delays.size(), percentile(single_delays, 0.5), percentile(single_delays, 0.95),
             percentile(single_delays, 1.0));

  const std::size_t piece = std::size_t(options.piece_kib) * 1024;
  const std::size_t total = std::size_t(options.answer_mb) * 1'000'000;
  std::string text(piece, 'x');
  for (std::size_t i = 7; i < text.size(); i += 8) text[i] = ' ';
  std::vector<std::string> pieces((total + piece - 1) / piece, chunk_payload(text));
  auto whole = deliver(app, reports, pieces, 0ms);
  if (!whole) return 1;
  const auto whole_delays = delays_ms(*whole);
  const double span_ms = whole->arrivals.back()[0].get<double>() - double(whole->sent.front()) / 1000.0;
  const double sending_ms = double(whole->sent.back() - whole->sent.front()) / 1000.0;
  fmt::print(
      "a whole answer ({} MB in {} chunks of {} KiB, back to back): first sent to last handled {:.0f} ms "
      "({:.1f} MB/s, {:.3f} ms a chunk); sending alone {:.0f} ms; delay median {:.0f} ms, p95 {:.0f} ms\n",
      options.answer_mb, pieces.size(), options.piece_kib, span_ms, double(total) / 1000.0 / span_ms,
      span_ms / double(pieces.size()), sending_ms, percentile(whole_delays, 0.5), percentile(whole_delays, 0.95));
  fmt::print("load average after: {}\n", bench::load_average());
  return 0;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0) continue;
    if (flag == "--chunks") options.chunks = value;
    if (flag == "--answer-mb") options.answer_mb = value;
    if (flag == "--piece-kib") options.piece_kib = value;
  }
  return options;
}

int run(const Options& options) {
  if (std::getenv("DISPLAY") == nullptr) {
    fmt::print(stderr, "no DISPLAY: run this under core/tests/run-under-xvfb\n");
    return 2;
  }
  auto backend = make_gtk_backend();
  if (!backend) {
    fmt::print(stderr, "the gtk back end did not start: {}\n", backend.error().message);
    return 1;
  }
  Reports reports;
  std::thread sender;
  int result = 1;
  Builder builder(std::move(*backend));
  builder.invoke_handler([&](const App& app, Invocation& call) {
    if (call.command != "report") return false;
    auto name = arg_string(call, "name");
    auto value = arg_json(call, "value");
    call.responder.resolve_null();
    if (!name || !value) return true;
    if (*name == "arrivals") reports.put(value->value_or(Json()));
    if (*name == "listening" && !sender.joinable())
      sender = std::thread([&, app] {
        result = measure(app, reports, options);
        app.exit(result);
      });
    if (*name == "failed") fmt::print(stderr, "the page failed: {}\n", value->value_or(Json()).dump());
    return true;
  });
  auto app = builder.build(delivery_context());
  if (!app) {
    fmt::print(stderr, "the application was not built: {}\n", app.error().message);
    return 1;
  }
  const int code = app->run();
  if (sender.joinable()) sender.join();
  return code;
}

}  // namespace
}  // namespace parlune::shell

int main(int argc, char** argv) { return parlune::shell::run(parlune::shell::parse(argc, argv)); }
