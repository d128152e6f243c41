#include "app/sign_in.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "parlune/shell/base64.hpp"
#include "parlune/shell/log.hpp"
#include "support/build_settings.hpp"

namespace parlune {

namespace {

constexpr std::string_view kLivePrefix = "pk_live_";
constexpr std::string_view kTestPrefix = "pk_test_";

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A DNS label in lower case: letters, digits and inner hyphens.
bool is_label(std::string_view label) {
  if (label.empty() || !is_lower_alnum(label.front()) || !is_lower_alnum(label.back())) return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return is_lower_alnum(c) || c == '-'; });
}

// One to five digits.
bool is_port(std::string_view port) {
  return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// Lower-case DNS labels, at least two of them, and an optional port. Checked by hand: building and
// first matching a std::regex took a millisecond or more, spent by every start-up.
bool is_host(std::string_view host) {
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    if (!is_port(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  int labels = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    if (!is_label(host.substr(start, dot - start))) return false;
    ++labels;
    if (dot == std::string_view::npos) return labels >= 2;
    start = dot + 1;
  }
}

}  // namespace

std::optional<std::string> sign_in_host(std::string_view key) {
  if (!key.starts_with(kLivePrefix) && !key.starts_with(kTestPrefix)) return std::nullopt;
  auto decoded = shell::decode_base64(key.substr(kLivePrefix.size()));
  if (!decoded || decoded->empty() || decoded->back() != '$') return std::nullopt;
  std::string host(decoded->begin(), decoded->end() - 1);
  if (!is_host(host)) return std::nullopt;
  return host;
}

std::optional<std::string> choose_sign_in_key(std::string_view built_in, const char* from_environment) {
#ifdef PARLUNE_TEST_BUILD
  // A test build's key from the environment may name only a stand-in of the service on this machine.
  if (from_environment && *from_environment) {
    auto host = sign_in_host(from_environment);
    constexpr std::string_view kLoopback = "127.0.0.1:";
    if (host && host->starts_with(kLoopback) && is_port(std::string_view(*host).substr(kLoopback.size())))
      return from_environment;
    log::failure("PARLUNE_SIGNIN_PUBLISHABLE_KEY does not name a service on 127.0.0.1, ignored");
  }
#else
  (void)from_environment;  // a release build takes its key from the build alone
#endif
  if (!sign_in_host(built_in)) return std::nullopt;
  return std::string(built_in);
}

const std::string& sign_in_publishable_key() {
  static const std::string key = [] {
    auto chosen = choose_sign_in_key(build::built_in_sign_in_key(), std::getenv("PARLUNE_SIGNIN_PUBLISHABLE_KEY"));
    if (!chosen) {
      log::failure("the built-in sign-in key does not name a host: {}", build::built_in_sign_in_key());
      std::abort();
    }
    return *chosen;
  }();
  return key;
}

std::string sign_in_origin() { return fmt::format("https://{}", *sign_in_host(sign_in_publishable_key())); }

}  // namespace parlune
