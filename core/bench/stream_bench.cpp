// Chunk forwarding through the core against a plain socket read of the same stream.
//
// The in-process server streams 100,000 pieces, each written on its own. One side reads them with a
// bare socket and throws the bytes away; the other runs `request_generate`, which parses the HTTP
// answer, validates the UTF-8 and emits the text into the headless shell as `rephrase:chunk` events,
// one for what arrives within each frame. Both are timed in the same iteration, and the counters give
// the time per piece of each and their ratio (the goal is at most 2).

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/test_server.hpp"
#include "parlune/shell/headless.hpp"
#include "rephrase/generate_client.hpp"
#include "support/build_settings.hpp"

namespace {

using namespace parlune;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPieces = 100'000;

std::vector<std::string> pieces() {
  std::vector<std::string> all;
  all.reserve(kPieces);
  for (std::size_t i = 0; i < kPieces; ++i) all.push_back(fmt::format("word{:06} é ", i));
  return all;
}

// Reads the whole answer from the server and discards it: the floor for any client.
std::size_t plain_read(std::uint16_t port) {
  namespace asio = boost::asio;
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  std::string request = "POST /generate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::vector<char> buffer(16 * 1024);
  std::size_t total = 0;
  boost::system::error_code error;
  while (!error) total += socket.read_some(asio::buffer(buffer), error);
  return total;
}

void BM_ChunkForwarding(benchmark::State& state) {
  if (!build::test_build()) {
    state.SkipWithError("needs a build with -DPARLUNE_TEST_BUILD=ON (plain http to 127.0.0.1)");
    return;
  }
  auto backend = std::make_shared<shell::HeadlessBackend>();
  shell::Context context;
  context.main_window.label = "main";
  context.permissions.grant("plugin:event|listen", {"popup"});
  auto app = shell::Builder(backend).build(std::move(context));
  if (!app || !app->create_window(shell::WindowOptions{.label = "popup"})) {
    state.SkipWithError("headless application");
    return;
  }
  backend->listen("popup", "rephrase:chunk");

  testing::TestServer server(testing::ScriptedAnswer{.pieces = pieces()});
  double plain_seconds = 0;
  double generate_seconds = 0;
  std::size_t chunks = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    benchmark::DoNotOptimize(plain_read(server.port()));
    auto middle = Clock::now();
    auto result = rt::block_on(request_generate({.app = *app,
                                                 .request_id = 1,
                                                 .text = "text",
                                                 .mode = "rephrase",
                                                 .source = "picker",
                                                 .token = "token",
                                                 .base_url = server.base_url()}));
    auto ended = Clock::now();
    if (!result || !std::holds_alternative<GenerateOutcome::Complete>(result->value)) {
      state.SkipWithError("the stream did not complete");
      return;
    }
    plain_seconds += std::chrono::duration<double>(middle - started).count();
    generate_seconds += std::chrono::duration<double>(ended - middle).count();
    state.SetIterationTime(std::chrono::duration<double>(ended - middle).count());
    // Deliver what the shell queued for the main thread, outside the timed part.
    state.PauseTiming();
    chunks = backend->emitted().size();
    backend->pump();
    state.ResumeTiming();
  }
  auto runs = static_cast<double>(state.iterations());
  state.counters["plain_ns_per_piece"] = plain_seconds / runs / kPieces * 1e9;
  state.counters["generate_ns_per_piece"] = generate_seconds / runs / kPieces * 1e9;
  state.counters["ratio"] = generate_seconds / plain_seconds;
  state.counters["chunks_per_run"] = static_cast<double>(chunks) / runs;  // below kPieces when reads merge
}

BENCHMARK(BM_ChunkForwarding)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
