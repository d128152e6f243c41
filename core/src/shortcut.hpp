#pragma once
// The launcher chord and the request that the popup serves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime.hpp"
#include "state.hpp"

namespace parlune {

// Where a request came from; sent to the backend as `source`.
enum class RequestSource : std::uint8_t { Picker = 0, Direct = 1, Replay = 2 };

struct RequestRecord {
  std::string source_text;
  std::optional<std::string> language;
  std::string_view mode;  // one of the constant mode names "rephrase" and "explain"
  RequestSource source = RequestSource::Picker;
};

struct CurrentRequest : Guarded<std::optional<RequestRecord>> {};

// The running generation task or tutorial stream; a replaced handle is dropped without aborting.
struct CurrentGenerationTask : Guarded<std::optional<rt::TaskHandle>> {};

struct ShortcutRegistered : Guarded<bool> {};

}  // namespace parlune
