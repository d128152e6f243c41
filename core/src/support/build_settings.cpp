/*
 * Parses the compiled-in configuration once and keeps its identifier for the rest of the process;
 * a configuration without one is logged and ends the process.
 */
#include "support/build_settings.hpp"

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "parlune/shell/log.hpp"

namespace parlune::build {

std::string_view app_identifier() {
  static const std::string identifier = [] {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object, so it
    // also aborts below.
    auto conf = nlohmann::json::parse(configuration_json(), nullptr, /*allow_exceptions=*/false);
    if (!conf.is_object() || !conf.contains("identifier") || !conf["identifier"].is_string()) {
      log::failure("the compiled-in configuration is broken: /identifier");
      std::abort();
    }
    return conf["identifier"].get<std::string>();
  }();
  return identifier;
}

}  // namespace parlune::build
