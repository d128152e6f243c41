#include "support/http.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "support/build_settings.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace parlune::http {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::unexpected<Error> failure(std::string_view step, const error_code& error) {
  return shell::fail(fmt::format("{}: {}", step, error.message()));
}

// A step that ran out of its time, said plainly instead of beast's "The socket was closed due to a
// timeout"; any other error as it is.
std::unexpected<Error> failure(std::string_view step, const error_code& error, std::string_view waited_for,
                               std::chrono::milliseconds limit) {
  if (error == beast::error::timeout)
    return shell::fail(fmt::format("{}: {} within {}", step, waited_for, describe_limit(limit)));
  return failure(step, error);
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool is_ip_literal(const std::string& host) {
  error_code error;
  (void)asio::ip::make_address(host, error);
  return !error;
}

#ifdef PARLUNE_TEST_BUILD
std::mutex extra_trust_mutex;
std::vector<std::string>& extra_trust() {
  static std::vector<std::string> pems;
  return pems;
}
#endif

Result<std::shared_ptr<asio::ssl::context>> client_tls_context() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  error_code error;
  context->set_default_verify_paths(error);
  if (error) return failure("loading the system's trusted certificates", error);
  context->set_verify_mode(asio::ssl::verify_peer);
#ifdef PARLUNE_TEST_BUILD
  std::lock_guard lock(extra_trust_mutex);
  for (const auto& pem : extra_trust()) {
    context->add_certificate_authority(asio::buffer(pem), error);
    if (error) return failure("adding a test certificate authority", error);
  }
#endif
  return context;
}

std::string host_header(const Url& url) {
  bool default_port = url.port == (url.tls ? "443" : "80");
  return default_port ? url.host : url.host + ":" + url.port;
}

}  // namespace

std::string describe_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

Result<Url> parse_url(std::string_view text) {
  Url url;
  if (text.starts_with("https://")) {
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    url.tls = false;
    text.remove_prefix(7);
  } else {
    return shell::fail("unsupported URL scheme");
  }
  auto path_at = text.find('/');
  auto authority = text.substr(0, path_at);
  url.target = path_at == std::string_view::npos ? "/" : std::string(text.substr(path_at));
  auto colon = authority.find(':');
  url.host = std::string(authority.substr(0, colon));
  url.port = url.tls ? "443" : "80";
  if (colon != std::string_view::npos) {
    auto port = authority.substr(colon + 1);
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
      return shell::fail("invalid port in URL");
    url.port = std::string(port);
  }
  if (url.host.empty()) return shell::fail("URL without a host");
  for (char c : url.host)
    if (!is_host_char(c)) return shell::fail("invalid host in URL");
  if (!url.tls && !(build::test_build() && url.host == "127.0.0.1"))
    return shell::fail(fmt::format("plain http is refused: {} must be reached over https", url.host));
  return url;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// ---- the connection behind a response ----

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

class Response::Connection {
 public:
  template <class Stream, class... Args>
  explicit Connection(std::in_place_type_t<Stream> type, Args&&... args)
      : stream(type, std::forward<Args>(args)...) {
    // The generation stream has no size limit; its length is the backend's business.
    parser.body_limit(boost::none);
  }

  // Runs `operation` on whichever stream this is; both kinds give the same awaitable type, so no
  // coroutine frame is added per read.
  template <class Operation>
  auto on_stream(Operation operation) {
    return std::visit(operation, stream);
  }

  // The time the next reads and writes have, together, before they fail with a timeout.
  void expire_after(std::chrono::milliseconds limit) {
    std::visit([&](auto& s) { beast::get_lowest_layer(s).expires_after(limit); }, stream);
  }
  void expire_at(std::chrono::steady_clock::time_point deadline) {
    std::visit([&](auto& s) { beast::get_lowest_layer(s).expires_at(deadline); }, stream);
  }

  std::variant<PlainStream, TlsStream> stream;
  bhttp::response_parser<bhttp::buffer_body> parser;
  beast::flat_buffer buffer;
  std::array<char, 16 * 1024> storage{};
  Limits limits;
};

namespace {

bhttp::request<bhttp::string_body> build_request(const Url& url, Request& request) {
  const auto verb = request.method == Method::Get ? bhttp::verb::get : bhttp::verb::post;
  bhttp::request<bhttp::string_body> built{verb, url.target, 11};
  built.set(bhttp::field::host, host_header(url));
  for (const auto& [name, value] : request.headers) built.set(name, value);
  if (request.content_type) built.set(bhttp::field::content_type, *request.content_type);
  if (request.bearer_token) built.set(bhttp::field::authorization, "Bearer " + *request.bearer_token);
  built.body() = std::move(request.body);
  built.prepare_payload();
  return built;
}

using Lookup = std::pair<error_code, tcp::resolver::results_type>;

#ifdef PARLUNE_TEST_BUILD
std::mutex stalled_lookups_mutex;
std::optional<std::vector<rt::OneshotSender<Lookup>>> stalled_lookups;

// Keeps the answer's sender instead of looking the name up, while a test has name lookups stalled.
bool stall_lookup(rt::OneshotSender<Lookup>& answer) {
  std::lock_guard lock(stalled_lookups_mutex);
  if (!stalled_lookups) return false;
  stalled_lookups->push_back(std::move(answer));
  return true;
}
#endif

// The lookup runs getaddrinfo on asio's resolver thread, where it cannot be interrupted: the wait for
// it is what the limit ends, and the cancel spares a lookup that has not started yet. One already
// running finishes later, into a resolver that only its handler still holds, and its answer is dropped.
rt::Task<Result<tcp::resolver::results_type>> resolve(const Url& url, std::chrono::milliseconds limit) {
  auto [answer, answered] = rt::oneshot<Lookup>();
  std::shared_ptr<tcp::resolver> resolver;
#ifdef PARLUNE_TEST_BUILD
  if (!stall_lookup(answer))
#endif
  {
    resolver = std::make_shared<tcp::resolver>(co_await asio::this_coro::executor);
    resolver->async_resolve(url.host, url.port,
                            [resolver, answer = std::move(answer)](error_code error, auto endpoints) mutable {
                              answer.send({error, std::move(endpoints)});
                            });
  }
  auto lookup = co_await answered.recv_for(limit);
  if (!lookup && resolver) resolver->cancel();
  co_await rt::abort_point();
  auto where = fmt::format("resolving {}", url.host);
  if (!lookup && lookup.error() == rt::RecvError::TimedOut)
    co_return shell::fail(fmt::format("{}: no address within {}", where, describe_limit(limit)));
  if (!lookup) co_return shell::fail(fmt::format("{}: the lookup ended without an answer", where));
  if (lookup->first) co_return failure(where, lookup->first);
  co_return std::move(lookup->second);
}

// One limit for the whole connection: the name looked up, TCP connected and, over https, the
// handshake done.
rt::Task<Result<std::unique_ptr<Response::Connection>>> connect(const Url& url, Limits limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.connect;
  auto endpoints = co_await resolve(url, limits.connect);
  if (!endpoints) co_return std::unexpected(endpoints.error());
  auto executor = co_await asio::this_coro::executor;
  auto where = fmt::format("connecting to {}:{}", url.host, url.port);
  constexpr std::string_view kNoConnection = "no connection";
  if (!url.tls) {
    auto connection = std::make_unique<Response::Connection>(std::in_place_type<PlainStream>, executor);
    connection->limits = limits;
    connection->expire_at(deadline);
    auto& stream = std::get<PlainStream>(connection->stream);
    auto [error, endpoint] = co_await stream.async_connect(*endpoints, use_tuple);
    co_await rt::abort_point();
    if (error) co_return failure(where, error, kNoConnection, limits.connect);
    co_return std::move(connection);
  }

  auto context = client_tls_context();
  if (!context) co_return std::unexpected(context.error());
  // The stream refers to its context; the context outlives this frame in the shared pointer that
  // the verify callback holds.
  auto connection = std::make_unique<Response::Connection>(std::in_place_type<TlsStream>, executor, **context);
  connection->limits = limits;
  auto& stream = std::get<TlsStream>(connection->stream);
  // SNI names a host; an address literal is not sent (the certificate is checked against it anyway).
  if (!is_ip_literal(url.host) && !SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
    co_return shell::fail("TLS: could not set the server name");
  stream.set_verify_mode(asio::ssl::verify_peer);
  stream.set_verify_callback([keep = *context, check = asio::ssl::host_name_verification(url.host)](
                                 bool preverified, asio::ssl::verify_context& verify) mutable {
    return check(preverified, verify);
  });
  connection->expire_at(deadline);
  auto [error, endpoint] = co_await beast::get_lowest_layer(stream).async_connect(*endpoints, use_tuple);
  co_await rt::abort_point();
  if (error) co_return failure(where, error, kNoConnection, limits.connect);
  auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
  co_await rt::abort_point();
  if (handshake_error)
    co_return failure(fmt::format("TLS handshake with {}", url.host), handshake_error, "no handshake", limits.connect);
  co_return std::move(connection);
}

}  // namespace

// ---- Response ----

Response::Response(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::uint16_t Response::status() const {
  return static_cast<std::uint16_t>(connection_->parser.get().result_int());
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  const auto& fields = connection_->parser.get();
  auto found = fields.find(beast::string_view(name.data(), name.size()));
  if (found == fields.end()) return std::nullopt;
  auto value = found->value();
  return std::string_view(value.data(), value.size());
}

rt::Task<Result<std::optional<std::string_view>>> Response::next_piece() {
  auto& connection = *connection_;
  auto& body = connection.parser.get().body();
  while (!connection.parser.is_done()) {
    body.data = connection.storage.data();
    body.size = connection.storage.size();
    connection.expire_after(connection.limits.idle);
    auto [error, read] = co_await connection.on_stream([&](auto& stream) {
      return bhttp::async_read_some(stream, connection.buffer, connection.parser, use_tuple);
    });
    (void)read;
    // A read that completed just as the task was aborted must not hand out another piece. (The
    // same check as rt::abort_point, read in place: this runs once per piece.)
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none)
      throw boost::system::system_error(asio::error::operation_aborted);
    if (error == bhttp::error::need_buffer) error = {};
    if (error) co_return failure("reading the answer", error, "nothing received", connection.limits.idle);
    auto received = connection.storage.size() - body.size;
    if (received > 0) co_return std::string_view(connection.storage.data(), received);
  }
  co_return std::nullopt;
}

rt::Task<Result<std::string>> Response::read_body(std::size_t limit) {
  std::string whole;
  while (whole.size() < limit) {
    auto piece = co_await next_piece();
    if (!piece) co_return std::unexpected(piece.error());
    if (!*piece) break;
    whole.append(piece->value().substr(0, limit - whole.size()));
  }
  co_return whole;
}

// ---- requests ----

rt::Task<Result<Response>> send(Request request) {
  // Checked before anything else so that a token unfit for a header never reaches the wire.
  if (request.bearer_token && !is_valid_header_value(*request.bearer_token))
    co_return shell::fail("invalid authorization header value");
  for (const auto& [name, value] : request.headers)
    if (!is_valid_header_value(name) || !is_valid_header_value(value)) co_return shell::fail("invalid header field");
  auto url = parse_url(request.url);
  if (!url) co_return std::unexpected(url.error());
  auto built = build_request(*url, request);

  auto connection = co_await connect(*url, request.limits);
  if (!connection) co_return std::unexpected(connection.error());
  auto& stream_owner = **connection;
  const auto idle = request.limits.idle;
  stream_owner.expire_after(idle);
  auto [write_error, written] = co_await stream_owner.on_stream(
      [&](auto& stream) { return bhttp::async_write(stream, built, use_tuple); });
  (void)written;
  // The abort comes first: an aborted write or read fails with "operation canceled", and a stopped
  // task must end without reporting that as an error.
  co_await rt::abort_point();
  if (write_error) co_return failure("sending the request", write_error, "not sent", idle);
  stream_owner.expire_after(idle);
  auto [read_error, read] = co_await stream_owner.on_stream([&](auto& stream) {
    return bhttp::async_read_header(stream, stream_owner.buffer, stream_owner.parser, use_tuple);
  });
  (void)read;
  co_await rt::abort_point();
  if (read_error) co_return failure("reading the answer", read_error, "no answer", idle);
  co_return Response(std::move(*connection));
}

namespace {

std::atomic<int> posts_in_flight{0};

// Holds one of the kPostsInFlight places while a post waits for its answer.
class PostPlace {
 public:
  PostPlace() : held_(posts_in_flight.fetch_add(1) < kPostsInFlight) {
    if (!held_) posts_in_flight.fetch_sub(1);
  }
  PostPlace(const PostPlace&) = delete;
  PostPlace& operator=(const PostPlace&) = delete;
  ~PostPlace() {
    if (held_) posts_in_flight.fetch_sub(1);
  }
  bool held() const { return held_; }

 private:
  bool held_;
};

rt::Task<Result<std::uint16_t>> post_for_status(Request request) {
  PostPlace place;
  if (!place.held()) co_return shell::fail("too many posts waiting for an answer");
  auto response = co_await send(std::move(request));
  if (!response) co_return std::unexpected(response.error());
  co_return response->status();
}

}  // namespace

rt::Task<Result<std::uint16_t>> post_json(std::string url, std::string body, std::optional<std::string> bearer_token,
                                          Limits limits) {
  // Named, not a temporary: g++ 12 may destroy a temporary argument of co_await twice.
  Request request{std::move(url), std::move(body), "application/json", std::move(bearer_token), limits};
  co_return co_await post_for_status(std::move(request));
}

rt::Task<Result<std::uint16_t>> post_empty(std::string url, std::optional<std::string> bearer_token, Limits limits) {
  Request request{std::move(url), {}, std::nullopt, std::move(bearer_token), limits};
  co_return co_await post_for_status(std::move(request));
}

#ifdef PARLUNE_TEST_BUILD
void stall_name_lookups_for_tests(bool stall) {
  std::lock_guard lock(stalled_lookups_mutex);
  if (stall && !stalled_lookups) stalled_lookups.emplace();
  if (!stall) stalled_lookups.reset();
}

void trust_extra_ca_for_tests(std::string pem) {
  std::lock_guard lock(extra_trust_mutex);
  extra_trust().push_back(std::move(pem));
}
#endif

}  // namespace parlune::http
