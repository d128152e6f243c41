#include "app/sign_in.hpp"

#include <cstdlib>
#include <regex>

#include <fmt/format.h>

#include "parlune/shell/base64.hpp"
#include "parlune/shell/log.hpp"
#include "support/build_settings.hpp"

namespace parlune {

namespace {

constexpr std::string_view kLivePrefix = "pk_live_";
constexpr std::string_view kTestPrefix = "pk_test_";

// Lower-case DNS labels, at least two of them, and an optional port.
bool is_host(const std::string& host) {
  static const std::regex kHost(R"([a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+(:[0-9]{1,5})?)");
  return std::regex_match(host, kHost);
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
    if (host && std::regex_match(*host, std::regex(R"(127\.0\.0\.1:[0-9]{1,5})"))) return from_environment;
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
