/*
 * Validates and stores the rephrase tone in the kToneFile setting, accepting only the four names
 * in kTones.
 */
#include "rephrase/saved_tone.hpp"

#include <fmt/format.h>

#include "support/files.hpp"
#include "support/text.hpp"

namespace parlune {

namespace {

bool is_tone(std::string_view name) {
  for (auto tone : kTones)
    if (tone == name) return true;
  return false;
}

}  // namespace

std::optional<std::filesystem::path> tone_file_path() { return config_file_path(kToneFile); }

shell::Result<std::optional<std::string>> read_saved_tone() {
  // The four tones are listed one by one, so a tone added to kTones also needs an entry here.
  return read_setting(kToneFile, {kTones[0], kTones[1], kTones[2], kTones[3]});
}

shell::Result<void> save_tone(const std::optional<std::string>& tone) {
  if (!tone) return remove_setting(kToneFile);
  // Trimming before the check means " polite\n" is accepted and stored as "polite".
  std::string_view trimmed = trim(*tone);
  if (!is_tone(trimmed)) return shell::fail(fmt::format("unsupported tone: {}", trimmed));
  return write_setting(kToneFile, trimmed);
}

}  // namespace parlune
