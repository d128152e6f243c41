/*
 * Keeps the clipboard and the primary selection aside and puts them back, logging failures instead
 * of returning them. save_selections pairs save_clipboard with a read of the primary selection,
 * and restore_clipboard and restore_primary each undo one half.
 */
#include "rephrase/selections.hpp"

#include "parlune/shell/log.hpp"

namespace parlune {

namespace {

std::optional<std::string> text_of(shell::Result<std::string> read) {
  // A failed read counts as a selection that held no text, so restoring it later clears the
  // selection.
  return read ? std::optional<std::string>(std::move(*read)) : std::nullopt;
}

}  // namespace

SavedSelections save_selections(shell::Clipboard& clipboard) {
  return SavedSelections{save_clipboard(clipboard), text_of(clipboard.read_primary())};
}

std::optional<shell::ClipboardContents> save_clipboard(shell::Clipboard& clipboard) {
  auto saved = clipboard.save();
  if (!saved) {
    log::failure("failed to save clipboard: {}", saved.error().message);
    return std::nullopt;
  }
  // A partial save still succeeds: each format that could not be kept is logged, and the rest are
  // returned.
  for (const std::string& lost : saved->lost) log::failure("failed to save clipboard: {}", lost);
  return std::move(*saved);
}

void restore_clipboard(shell::Clipboard& clipboard, const std::optional<shell::ClipboardContents>& saved) {
  auto restored = saved ? clipboard.restore(*saved) : clipboard.clear();
  if (!restored) log::failure("failed to restore clipboard: {}", restored.error().message);
}

void restore_primary(shell::Clipboard& clipboard, const std::optional<std::string>& saved) {
  auto restored = saved ? clipboard.write_primary(*saved) : clipboard.clear_primary();
  if (!restored) log::failure("failed to restore the primary selection: {}", restored.error().message);
}

}  // namespace parlune
