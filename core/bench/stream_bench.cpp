// Chunk forwarding through the core against a plain socket read of the same stream.
//
// Two in-process servers send the same answer: one in 100,000 pieces, each written on its own, and
// one in a single write. From each, a bare socket read that throws the bytes away is timed beside
// `request_generate`, which parses the HTTP answer, validates the UTF-8 and emits the text into the
// headless shell as `rephrase:chunk` events, one for what arrives within each frame. A ratio of the
// two times would follow the server's writes and the machine's load; the CPU time that the core adds
// does not (the process's CPU time, the server's writes counted on both sides): the counters give
// that cost per piece (over the bare read of the pieces) and per MB (over the bare read of the single
// write), beside each read's wall-clock time.

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <time.h>

#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "fixtures/test_server.hpp"
#include "parlune/shell/headless.hpp"
#include "rephrase/generate_client.hpp"
#include "support/build_settings.hpp"

namespace {

using namespace parlune;
using Clock = std::chrono::steady_clock;

// The CPU time of every thread of this process, in seconds.
double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Seconds summed over the iterations, of the wall clock and of the process's CPU.
struct Spent {
  double wall = 0;
  double cpu = 0;
};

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

  const auto all = pieces();
  const std::string whole = std::accumulate(all.begin(), all.end(), std::string());
  testing::TestServer in_pieces(testing::ScriptedAnswer{.pieces = all});
  testing::TestServer at_once(testing::ScriptedAnswer{.pieces = {whole}});
  Spent plain_pieces, core_pieces, plain_whole, core_whole;
  std::size_t chunks = 0;
  for (auto _ : state) {
    const auto timed = [](auto&& read) {
      const auto started = Clock::now();
      const double cpu = process_cpu_seconds();
      const bool read_whole = read();
      return std::pair{read_whole, Spent{std::chrono::duration<double>(Clock::now() - started).count(),
                                         process_cpu_seconds() - cpu}};
    };
    const auto plain = [](const testing::TestServer& server) {
      return [&server] { return plain_read(server.port()) > 0; };
    };
    const auto generate = [&](const testing::TestServer& server) {
      return [&app, &server] {
        auto result = rt::block_on(request_generate({.app = *app,
                                                     .request_id = 1,
                                                     .text = "text",
                                                     .mode = "rephrase",
                                                     .source = "picker",
                                                     .token = "token",
                                                     .base_url = server.base_url()}));
        return result && std::holds_alternative<GenerateOutcome::Complete>(result->value);
      };
    };
    const auto [plain_ok, plain_s] = timed(plain(in_pieces));
    const auto [pieces_ok, pieces_s] = timed(generate(in_pieces));
    const auto [whole_plain_ok, whole_plain_s] = timed(plain(at_once));
    const auto [whole_ok, whole_s] = timed(generate(at_once));
    if (!plain_ok || !pieces_ok || !whole_plain_ok || !whole_ok) {
      state.SkipWithError("a stream did not complete");
      return;
    }
    for (auto [sum, spent] : {std::pair{&plain_pieces, plain_s}, std::pair{&core_pieces, pieces_s},
                              std::pair{&plain_whole, whole_plain_s}, std::pair{&core_whole, whole_s}}) {
      sum->wall += spent.wall;
      sum->cpu += spent.cpu;
    }
    state.SetIterationTime(pieces_s.wall);
    // Deliver what the shell queued for the main thread, outside the timed part.
    state.PauseTiming();
    chunks = backend->emitted().size();
    backend->pump();
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  const double megabytes = double(whole.size()) / 1e6;
  state.counters["plain_pieces_ms"] = plain_pieces.wall / runs * 1e3;
  state.counters["core_pieces_ms"] = core_pieces.wall / runs * 1e3;
  state.counters["plain_whole_ms"] = plain_whole.wall / runs * 1e3;
  state.counters["core_whole_ms"] = core_whole.wall / runs * 1e3;
  state.counters["core_cpu_ns_per_piece"] = (core_pieces.cpu - plain_pieces.cpu) / runs / kPieces * 1e9;
  state.counters["core_cpu_ms_per_MB"] = (core_whole.cpu - plain_whole.cpu) / runs / megabytes * 1e3;
  state.counters["events_per_run"] = static_cast<double>(chunks) / runs;  // both streams; reads merge pieces
}

BENCHMARK(BM_ChunkForwarding)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
