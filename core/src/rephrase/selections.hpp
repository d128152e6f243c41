#pragma once
// The clipboard and the primary selection kept aside while the assistant uses them, and put back.

#include <optional>
#include <string>

#include "parlune/shell/facilities.hpp"

namespace parlune {

struct SavedSelections {
  std::optional<std::string> clipboard;  // none: it held no text
  std::optional<std::string> primary;
};

SavedSelections save_selections(shell::Clipboard& clipboard);

// Writes the saved text back, or clears the selection when it held none; a failure is logged.
void restore_clipboard(shell::Clipboard& clipboard, const std::optional<std::string>& saved);
void restore_primary(shell::Clipboard& clipboard, const std::optional<std::string>& saved);

}  // namespace parlune
