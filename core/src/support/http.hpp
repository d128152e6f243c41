#pragma once
// A small HTTP/1.1 client for the backend's JSON posts: one connection per request, HTTPS with the
// system's trusted certificates, SNI and host-name verification (never switched off). Plain http is
// accepted only for 127.0.0.1 in test builds. Every exchange is bounded in time (see Limits); an
// abort of the caller's task ends it sooner, at the current wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parlune/shell/error.hpp"
#include "support/runtime.hpp"

namespace parlune::http {

using Error = shell::Error;
template <class T>
using Result = std::expected<T, Error>;

struct Url {
  bool tls = true;
  std::string host;
  std::string port;    // decimal
  std::string target;  // the path, "/" when the URL has none
};

// Accepts https://host[:port][/path] and, in test builds, http://127.0.0.1[:port][/path].
Result<Url> parse_url(std::string_view url);

// Whether a header may carry this value: no control byte other than horizontal tab, no 0x7F.
bool is_valid_header_value(std::string_view value);

// How long an exchange may wait on its peer: for the connection (name lookup, TCP and TLS handshake
// together), and for each further step (the request written, every read of the answer). A peer that
// stalls ends the exchange with an error that says so. A streamed answer may last any length of time as
// long as it keeps arriving.
struct Limits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds idle{60'000};
};

enum class Method { Post, Get };

// A POST with a body, or a GET. The bearer token, when given, goes into the authorization header and
// nowhere else: no error text or log line ever contains it.
struct Request {
  std::string url;
  std::string body;
  std::optional<std::string> content_type = "application/json";  // none: no content-type header
  std::optional<std::string> bearer_token;
  Limits limits{};
  Method method = Method::Post;
  std::vector<std::pair<std::string, std::string>> headers{};  // further fields, name and value
};

// Whether a status code says the request succeeded (2xx).
inline bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// "10 s", or "250 ms" for a limit that is no whole number of seconds.
std::string describe_limit(std::chrono::milliseconds limit);

// An answer whose status line and header have arrived; owns the connection and reads the body on
// demand, piece by piece as it arrives or whole.
class Response {
 public:
  class Connection;

  explicit Response(std::unique_ptr<Connection> connection);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::uint16_t status() const;
  // The value of the first header field of this name (case-insensitive), or none.
  std::optional<std::string_view> header(std::string_view name) const;

  // The next piece of the body as the connection delivers it, or none once the body has ended.
  // The piece is valid until the next call. Pieces are never empty.
  rt::Task<Result<std::optional<std::string_view>>> next_piece();
  // The rest of the body, whole, but at most `limit` bytes: the reading stops there.
  rt::Task<Result<std::string>> read_body(std::size_t limit);

 private:
  std::unique_ptr<Connection> connection_;
};

// Connects, sends the request and waits for the answer's status line and header.
rt::Task<Result<Response>> send(Request request);

// Posts whose answer body does not matter: the status code, or the failure to get one. At most
// kPostsInFlight of them wait for their peer at a time; one more fails at once with
// "too many posts waiting for an answer", so a silent backend cannot use up the descriptors.
inline constexpr int kPostsInFlight = 16;
rt::Task<Result<std::uint16_t>> post_json(std::string url, std::string body, std::optional<std::string> bearer_token,
                                          Limits limits = {});
// With no body and no content type.
rt::Task<Result<std::uint16_t>> post_empty(std::string url, std::optional<std::string> bearer_token,
                                           Limits limits = {});

#ifdef PARLUNE_TEST_BUILD
// Test builds only: trust this PEM certificate authority too, in addition to the system's, for every
// connection made after the call. Production builds have no way to widen what they trust.
void trust_extra_ca_for_tests(std::string pem);
// Test builds only: while stalled, name lookups never answer, like a name server gone silent.
void stall_name_lookups_for_tests(bool stall);
#endif

}  // namespace parlune::http
