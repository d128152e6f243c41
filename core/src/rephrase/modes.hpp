#pragma once
// The two request modes and where a request came from: the table the whole pipeline shares.

#include <cstdint>
#include <string_view>

namespace parlune {

// Where a request came from; sent to the backend as `source`.
enum class RequestSource : std::uint8_t { Picker = 0, Direct = 1, Replay = 2 };

std::string_view source_name(RequestSource source);

// One row of the mode table.
struct ModeInfo {
  std::string_view mode;
  std::string_view label;
  bool replaces_selection;

  friend constexpr bool operator==(const ModeInfo&, const ModeInfo&) = default;
};

inline constexpr ModeInfo kRephraseMode{"rephrase", "Rephrase", true};
inline constexpr ModeInfo kExplainMode{"explain", "Explain", false};

// "explain" gives the explain row; every other name the rephrase row.
const ModeInfo& mode_row(std::string_view name);

}  // namespace parlune
