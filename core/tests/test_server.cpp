#if defined(__GNUC__) && !defined(__clang__)
// g++ warns that Asio's executor fences are invisible to ThreadSanitizer; this server's Asio use is
// synchronous and on one thread, so nothing here depends on them.
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "test_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <stdexcept>
#include <variant>

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace parlune::testing {

namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(fmt::format("test certificate: {} failed", what));
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void add_extension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string head_of(const ScriptedAnswer& answer) {
  std::string head = fmt::format("HTTP/1.1 {} Scripted\r\nConnection: close\r\n", answer.status);
  for (const auto& [name, value] : answer.headers) head += fmt::format("{}: {}\r\n", name, value);
  if (answer.framing == ScriptedAnswer::Framing::chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (answer.framing == ScriptedAnswer::Framing::content_length) {
    std::size_t length = 0;
    for (const auto& piece : answer.pieces) length += piece.size();
    // A cut body announces more than it sends.
    head += fmt::format("Content-Length: {}\r\n", length + (answer.cut_short ? 10 : 0));
  }
  return head + "\r\n";
}

}  // namespace

TestCertificate make_self_signed_certificate(const std::string& alt_names) {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  // Each certificate gets its own subject: the trust store finds an issuer by subject, so two trusted
  // certificates of one name would hide each other.
  static std::atomic<int> made{0};
  const std::string common_name = fmt::format("parlune test {}", made++);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), NID_subject_alt_name, alt_names);
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1, "writing the certificate");
  check(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing the key");
  return {bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

struct TestServer::Impl {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  std::optional<asio::ssl::context> tls;
};

TestServer::TestServer(ScriptedAnswer answer, std::optional<TestCertificate> certificate)
    : TestServer([answer = std::move(answer)](const ReceivedRequest&) { return answer; }, std::move(certificate)) {}

TestServer::TestServer(Responder respond, std::optional<TestCertificate> certificate)
    : impl_(std::make_unique<Impl>()), respond_(std::move(respond)) {
  if (certificate) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(certificate->certificate_pem));
    impl_->tls->use_private_key(asio::buffer(certificate->key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

TestServer::~TestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // The server thread waits in a blocking accept: a connection of our own wakes it.
  error_code ignored;
  tcp::socket waker(impl_->context);
  waker.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ignored);
  thread_.join();
}

std::string TestServer::base_url(const std::string& host) const {
  return fmt::format("{}://{}:{}", impl_->tls ? "https" : "http", host, port_);
}

std::vector<ReceivedRequest> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestServer::serve() {
  for (;;) {
    tcp::socket socket(impl_->context);
    error_code error;
    impl_->acceptor.accept(socket, error);
    if (stopping_) return;
    if (error) continue;
    ++connections_;

    // One connection at a time; every step is blocking, which is all a scripted answer needs.
    std::optional<asio::ssl::stream<tcp::socket&>> tls;
    if (impl_->tls) {
      tls.emplace(socket, *impl_->tls);
      tls->handshake(asio::ssl::stream_base::server, error);
      if (error) {
        ++failed_handshakes_;
        continue;
      }
    }
    auto write = [&](std::string_view bytes) {
      if (tls) {
        asio::write(*tls, asio::buffer(bytes), error);
      } else {
        asio::write(socket, asio::buffer(bytes), error);
      }
      return !error;
    };

    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    if (tls) {
      beast::http::read(*tls, buffer, request, error);
    } else {
      beast::http::read(socket, buffer, request, error);
    }
    if (error) continue;
    ReceivedRequest received{std::string(request.method_string()), std::string(request.target()), {},
                             request.body()};
    for (const auto& field : request)
      received.headers.emplace(lower(std::string(field.name_string())), std::string(field.value()));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(received);
    }

    const ScriptedAnswer answer = respond_(received);
    if (!write(head_of(answer))) continue;
    bool chunked = answer.framing == ScriptedAnswer::Framing::chunked;
    bool written = true;
    for (std::size_t i = 0; i < answer.pieces.size() && written; ++i) {
      if (i > 0 && answer.before_piece) answer.before_piece(i);
      const auto& piece = answer.pieces[i];
      written = chunked ? write(fmt::format("{:x}\r\n{}\r\n", piece.size(), piece)) : write(piece);
    }
    if (!written) continue;
    if (answer.stall) {
      std::unique_lock lock(mutex_);
      stopped_.wait(lock, [&] { return stopping_.load(); });
      return;
    }
    if (chunked && !answer.cut_short) write("0\r\n" + answer.trailer + "\r\n");
    if (tls && !answer.cut_short) tls->shutdown(error);
    socket.shutdown(tcp::socket::shutdown_send, error);
    // Let the client read everything before the socket goes away.
    char sink[256];
    while (!error) socket.read_some(asio::buffer(sink), error);
  }
}

}  // namespace parlune::testing
