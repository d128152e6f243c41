#pragma once
// The application-support directory and its six files: the settings `locale`, `tone`,
// `quick-shortcut` and `rating-prompt-last-shown`, and the markers `signed-in` and
// `onboarding-complete`. The directory comes into being with the first file written into it.

#include <filesystem>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "parlune/shell/error.hpp"

namespace parlune {

using shell::Result;

// The settings files.
inline constexpr std::string_view kLocaleFile = "locale";
inline constexpr std::string_view kToneFile = "tone";
inline constexpr std::string_view kQuickShortcutFile = "quick-shortcut";
inline constexpr std::string_view kRatingPromptFile = "rating-prompt-last-shown";
// The markers.
inline constexpr std::string_view kSignedInMarker = "signed-in";
inline constexpr std::string_view kOnboardingCompleteMarker = "onboarding-complete";

// $XDG_CONFIG_HOME/<identifier> when that variable is an absolute path, else $HOME/.config/<identifier>;
// none without a home directory.
std::optional<std::filesystem::path> app_support_dir();

// The path of a file in the application-support directory; builds the path and touches nothing.
std::optional<std::filesystem::path> config_file_path(std::string_view name);

// True when the marker's path exists (symbolic links followed), whatever kind of file it is.
bool marker_exists(std::string_view name);
// Creates the directory and an empty marker, replacing the entry as `write_setting` does; failures
// are logged, not returned.
void write_marker(std::string_view name);
// Removes a marker; a missing one is fine, another failure is logged.
void remove_marker(std::string_view name);

// The most a settings file is read: every value is a few bytes, so a longer file is no value.
inline constexpr std::size_t kSettingReadLimit = 4096;

// A settings file's value: the trimmed content when it is exactly one of `accepted`; none for a
// missing file, no home directory, or content that is not UTF-8 or not an accepted value. A file
// that cannot be read, or is not a regular file, is an error "cannot read {path}: {reason}".
// Never blocks: pipes and devices are refused without being read.
Result<std::optional<std::string>> read_setting(std::string_view name,
                                                std::initializer_list<std::string_view> accepted);
// The trimmed content of a settings file, unchecked (for owners with their own rule); as above.
Result<std::optional<std::string>> read_setting_text(std::string_view name);
// Writes a setting, creating the directory; fails with "no app config dir", "could not create {dir}:
// {reason}" or "could not write {path}: {reason}".
// The value goes to a new file in the same directory that then replaces the entry, so a link there
// is replaced, never written through, and a failure leaves the earlier file whole.
Result<void> write_setting(std::string_view name, std::string_view value);
// Removes a setting; a missing file counts as success, another failure is "could not remove {path}:
// {reason}".
Result<void> remove_setting(std::string_view name);

}  // namespace parlune
