#include "rephrase/selections.hpp"

#include <fmt/format.h>

namespace parlune {

namespace {

std::optional<std::string> text_of(shell::Result<std::string> read) {
  return read ? std::optional<std::string>(std::move(*read)) : std::nullopt;
}

}  // namespace

SavedSelections save_selections(shell::Clipboard& clipboard) {
  return SavedSelections{save_clipboard(clipboard), text_of(clipboard.read_primary())};
}

std::optional<shell::ClipboardContents> save_clipboard(shell::Clipboard& clipboard) {
  auto saved = clipboard.save();
  if (!saved) {
    fmt::print(stderr, "failed to save clipboard: {}\n", saved.error().message);
    return std::nullopt;
  }
  for (const std::string& lost : saved->lost) fmt::print(stderr, "failed to save clipboard: {}\n", lost);
  return std::move(*saved);
}

void restore_clipboard(shell::Clipboard& clipboard, const std::optional<shell::ClipboardContents>& saved) {
  auto restored = saved ? clipboard.restore(*saved) : clipboard.clear();
  if (!restored) fmt::print(stderr, "failed to restore clipboard: {}\n", restored.error().message);
}

void restore_primary(shell::Clipboard& clipboard, const std::optional<std::string>& saved) {
  auto restored = saved ? clipboard.write_primary(*saved) : clipboard.clear_primary();
  if (!restored) fmt::print(stderr, "failed to restore the primary selection: {}\n", restored.error().message);
}

}  // namespace parlune
