/*
 * Builds the shell context from the compiled-in JSON configuration. The configuration is parsed
 * once, and identity, the single main window, updater settings, opener scope and window
 * permissions are read from it; page security policies and sign-in values are then added. A
 * configuration that is not an object, a missing or non-string required text, or a window count
 * other than one ends the process through fatal. A test build may then override the updater
 * settings from environment variables.
 */
#include "app/context.hpp"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/sign_in.hpp"
#include "parlune/shell/log.hpp"
#include "support/build_settings.hpp"
#include "support/http.hpp"

namespace parlune {

namespace {

using Json = nlohmann::json;

// Logs and aborts, because the configuration cannot change at run time.
[[noreturn]] void fatal(std::string_view what) {
  log::failure("the compiled-in configuration is broken: {}", what);
  std::abort();
}

const Json& configuration() {
  // Initialised once even under concurrent first calls, as for any function-local static. Parsing
  // without exceptions turns bad input into a discarded value, which is not an object and so ends
  // here.
  static const Json parsed = [] {
    Json json = Json::parse(build::configuration_json(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) fatal("not a JSON object");
    return json;
  }();
  return parsed;
}

// Ends the process when the pointer is missing or names a non-string, giving the pointer text
// (such as /version) as the reason.
std::string text_at(const Json& object, const Json::json_pointer& pointer) {
  if (!object.contains(pointer) || !object.at(pointer).is_string()) fatal(pointer.to_string());
  return object.at(pointer).get<std::string>();
}

template <class T>
T value_or(const Json& object, std::string_view key, T fallback) {
  // The fallback covers only an absent key; a present key is converted with get<T>.
  auto found = object.find(key);
  return found == object.end() ? fallback : found->get<T>();
}

std::vector<std::string> texts(const Json& array) {
  std::vector<std::string> out;
  for (const auto& item : array) out.push_back(item.get<std::string>());
  return out;
}

shell::WindowOptions main_window(const Json& conf) {
  const Json& windows = conf.at(Json::json_pointer("/app/windows"));
  if (windows.size() != 1) fatal("exactly one window must be declared");
  const Json& w = windows.front();
  shell::WindowOptions options;
  options.label = w.at("label").get<std::string>();
  options.page = w.at("url").get<std::string>();
  options.title = w.at("title").get<std::string>();
  options.size = {w.at("width").get<double>(), w.at("height").get<double>()};
  options.centered = value_or(w, "center", false);
  options.visible = value_or(w, "visible", true);
  options.resizable = value_or(w, "resizable", true);
  options.decorations = value_or(w, "decorations", true);
  options.shadow = value_or(w, "shadow", true);
  options.focused = value_or(w, "focus", true);
  options.focusable = value_or(w, "focusable", true);
  options.always_on_top = value_or(w, "alwaysOnTop", false);
  options.skip_taskbar = value_or(w, "skipTaskbar", false);
  return options;
}

shell::Identity identity(const Json& conf) {
  return shell::Identity{
      .product_name = text_at(conf, Json::json_pointer("/productName")),
      .executable = text_at(conf, Json::json_pointer("/mainBinaryName")),
      .version = text_at(conf, Json::json_pointer("/version")),
      .identifier = text_at(conf, Json::json_pointer("/identifier")),
      .authors = text_at(conf, Json::json_pointer("/package/authors")),
      .description = text_at(conf, Json::json_pointer("/package/description")),
      .package_name = text_at(conf, Json::json_pointer("/package/name")),
  };
}

#ifdef PARLUNE_TEST_BUILD
// A test build may be pointed at a test update host on this machine and its key, for the tests of the
// real application: PARLUNE_TEST_UPDATE_ENDPOINT ("http[s]://127.0.0.1:<port>/<path>"),
// PARLUNE_TEST_UPDATE_PUBKEY (base64 of a minisign key file) and PARLUNE_TEST_UPDATE_CERTIFICATE (a
// PEM file of the certificate authority that the test host's certificate comes from). Any other
// endpoint is refused.
void apply_test_update_settings(shell::UpdaterSettings& settings) {
  if (const char* endpoint = std::getenv("PARLUNE_TEST_UPDATE_ENDPOINT"); endpoint && *endpoint) {
    if (std::regex_match(endpoint, std::regex(R"(https?://127\.0\.0\.1:[0-9]{1,5}/[!-~]*)")))
      settings.endpoints = {endpoint};
    else
      log::failure("PARLUNE_TEST_UPDATE_ENDPOINT is not http[s]://127.0.0.1:<port>/<path>, ignored: {}", endpoint);
  }
  // The key text replaces the configured public key as given; ReleaseInstaller::build parses it
  // later.
  if (const char* key = std::getenv("PARLUNE_TEST_UPDATE_PUBKEY"); key && *key) settings.public_key = key;
  if (const char* path = std::getenv("PARLUNE_TEST_UPDATE_CERTIFICATE"); path && *path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream pem;
    pem << file.rdbuf();
    // An unopened file or an empty one is logged and ignored.
    if (file && !pem.str().empty())
      http::trust_extra_ca_for_tests(pem.str());
    else
      log::failure("PARLUNE_TEST_UPDATE_CERTIFICATE is not a readable file, ignored: {}", path);
  }
}
#else
void apply_test_update_settings(shell::UpdaterSettings&) {}
#endif

// Every page loads only the application's own files and talks to nothing else. The main page also
// talks to the sign-in service, whose script may load its own parts and show a challenge in a frame.
shell::PagePolicies page_policies(const std::string& sign_in_origin) {
  // {0} is appended after 'self' for scripts and connections, and {1} is the whole frame source.
  constexpr std::string_view kPolicy =
      "default-src 'none'; script-src 'self'{0}; style-src 'self'; img-src 'self'; font-src 'self'; "
      "connect-src 'self'{0}; frame-src {1}; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  shell::PagePolicies policies;
  // Any window without its own entry gets only 'self' and no frames.
  policies.fallback = fmt::format(kPolicy, "", "'none'");
  // For the main window with sign-in origin O, scripts and connections allow 'self' and O, and
  // frames allow O only.
  policies.by_window.emplace("main", fmt::format(kPolicy, " " + sign_in_origin, sign_in_origin));
  return policies;
}

}  // namespace

shell::Context generate_context(const shell::PageTable& pages) {
  const Json& conf = configuration();
  shell::Context context;
  context.identity = identity(conf);
  context.main_window = main_window(conf);
  context.pages = &pages;
  // The development URL is required only when the build serves development pages.
  if (build::development_pages()) context.dev_url = text_at(conf, Json::json_pointer("/build/devUrl"));
  const Json& updater = conf.at(Json::json_pointer("/plugins/updater"));
  context.updater = shell::UpdaterSettings{texts(updater.at("endpoints")), updater.at("pubkey").get<std::string>(),
                                           updater.at("installMode").get<std::string>()};
  apply_test_update_settings(context.updater);
  context.opener_scope = texts(conf.at(Json::json_pointer("/plugins/opener/scope")));
  // Each row makes one grant call per operation, with that row's window list.
  for (const auto& row : conf.at("windowPermissions"))
    for (const auto& operation : row.at("operations"))
      context.permissions.grant(operation.get<std::string>(), texts(row.at("windows")));
  context.page_policies = page_policies(sign_in_origin());
  context.sign_in_publishable_key = sign_in_publishable_key();
  return context;
}

// Fills a caller-owned context, since a thread body returns nothing.
void context_thread_body(const shell::PageTable& pages, shell::Context& result) { result = generate_context(pages); }

}  // namespace parlune
