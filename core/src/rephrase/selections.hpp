#pragma once
// The clipboard and the primary selection kept aside while the assistant uses them, and put back.

#include <optional>
#include <string>

#include "parlune/shell/facilities.hpp"

namespace parlune {

struct SavedSelections {
  std::optional<shell::ClipboardContents> clipboard;  // none: it could not be read
  std::optional<std::string> primary;                 // none: it held no text
};

SavedSelections save_selections(shell::Clipboard& clipboard);

// The clipboard in every format it offers; none when its owner did not say what it offers. What
// could not be kept is logged.
std::optional<shell::ClipboardContents> save_clipboard(shell::Clipboard& clipboard);

// Puts the saved contents back, or clears the clipboard when none were saved; a failure is logged.
void restore_clipboard(shell::Clipboard& clipboard, const std::optional<shell::ClipboardContents>& saved);
// Writes the saved text back, or clears the selection when it held none; a failure is logged.
void restore_primary(shell::Clipboard& clipboard, const std::optional<std::string>& saved);

}  // namespace parlune
