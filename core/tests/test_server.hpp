#pragma once
// An in-process HTTP/1.1 server on 127.0.0.1 for the HTTP client's tests: plain or TLS, one scripted
// answer per connection (the same each time, or chosen by the request), written byte by byte as the test describes it (framing, pieces, cuts), and
// a record of every request it received.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlune::testing {

// A certificate and its private key, both PEM.
struct TestCertificate {
  std::string certificate_pem;
  std::string key_pem;
};

// A fresh self-signed certificate for the given subject alternative names, e.g. "IP:127.0.0.1,DNS:localhost".
TestCertificate make_self_signed_certificate(const std::string& alt_names);

struct ScriptedAnswer {
  enum class Framing { chunked, content_length, until_close };

  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::vector<std::string> pieces{};  // written one by one, each flushed on its own
  Framing framing = Framing::chunked;
  std::string trailer{};           // chunked only: trailing header lines, each ending in CRLF
  bool cut_short = false;           // close the connection before the body is complete
  bool stall = false;               // after the pieces, send nothing more until the server stops
  // Runs on the server's thread before piece i (from 1 on), so a test can keep pieces apart.
  std::function<void(std::size_t)> before_piece{};
};

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class TestServer {
 public:
  // Runs on the server's thread for each request received.
  using Responder = std::function<ScriptedAnswer(const ReceivedRequest&)>;

  // Plain HTTP without a certificate, TLS with one.
  explicit TestServer(ScriptedAnswer answer, std::optional<TestCertificate> certificate = std::nullopt);
  explicit TestServer(Responder respond, std::optional<TestCertificate> certificate = std::nullopt);
  ~TestServer();

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:<port>" or "https://<host>:<port>".
  std::string base_url(const std::string& host = "127.0.0.1") const;
  std::uint16_t port() const { return port_; }

  std::vector<ReceivedRequest> requests() const;
  std::size_t connections() const { return connections_.load(); }
  std::size_t failed_handshakes() const { return failed_handshakes_.load(); }

 private:
  struct Impl;

  void serve();

  std::unique_ptr<Impl> impl_;
  Responder respond_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> failed_handshakes_{0};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

}  // namespace parlune::testing
