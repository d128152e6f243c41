#pragma once
// JSON text with a fixed key order, for event payloads, command answers and request bodies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlune {

// A JSON string literal: quotes, backslashes and control characters escaped; other characters as
// they are (bytes that are not UTF-8 become U+FFFD).
std::string json_quote(std::string_view text);

// Builds one JSON object, keys in the order they are added.
class JsonObject {
 public:
  JsonObject& add(std::string_view key, std::string_view value);
  JsonObject& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
  JsonObject& add(std::string_view key, const std::optional<std::string>& value);  // null when none
  JsonObject& add(std::string_view key, bool value);
  JsonObject& add(std::string_view key, std::uint64_t value);
  JsonObject& add(std::string_view key, double value);  // null when not finite
  JsonObject& add_null(std::string_view key);
  JsonObject& add_raw(std::string_view key, std::string_view json);  // an already written value

  std::string text() const { return body_ + "}"; }

 private:
  void key(std::string_view name);

  std::string body_ = "{";
};

}  // namespace parlune
