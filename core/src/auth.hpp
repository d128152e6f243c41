#pragma once
// The signed-in user's bearer token (in memory only) and the forced refreshes waiting for a page.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "runtime.hpp"
#include "state.hpp"

namespace parlune {

struct AuthToken : Guarded<std::optional<std::string>> {};

// Each waiting forced refresh by refresh identifier, with the channel that carries its fresh token.
struct PendingRefreshes : Guarded<std::map<std::uint64_t, rt::OneshotSender<std::optional<std::string>>>> {};

}  // namespace parlune
