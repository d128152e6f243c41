#pragma once
// Updates: the hourly check and what it changes when it finds a release (the stored version, the
// main window, `update:available`, and the `UpdateChange` listeners, of which the status-bar item is
// one), the installation shared by the menu's update item and the page, and the two page commands.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands.hpp"
#include "app/release_installer.hpp"
#include "support/runtime.hpp"
#include "support/state.hpp"

namespace parlune {

// A step of the offer, told to whoever shows it.
struct UpdateChange {
  enum class Kind : std::uint8_t { Offered, Withdrawn, InstallStarted, InstallFailed, InstallEnded };
  Kind kind;
  InstallFailure reason = InstallFailure::Other;  // for InstallFailed
};

struct UpdateState {
  // The release on offer: the newest found, none until the first find and again once the host
  // withdraws it.
  Guarded<std::optional<std::string>> version;
  std::atomic<bool> installing{false};
  // The offered version whose installation failed last, so that the menu offers to try it again.
  Guarded<std::optional<std::string>> failed_version;
  Listeners<const App&, const UpdateChange&> changes;
};

// A release as the pages see it.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
};

// {"version", "currentVersion", "notes"}, in that order.
std::string update_info_json(const UpdateInfo& info);

inline constexpr std::chrono::seconds kUpdateCheckInterval{3600};

// Checks at once and then `interval` after the end of each pass, until the process ends. Only a find
// on the first pass brings the main window forward.
rt::Task<void> update_check_loop(App app, rt::Duration interval = kUpdateCheckInterval);

// A release newer than the running program, none when it is current, or the error's text.
rt::Task<shell::Result<std::optional<UpdateInfo>>> fetch_available_update(App app);

// Downloads, verifies and installs the release `offered` (the one on offer when none is given), then
// relaunches (and so does not return). Answers success at once when an installation already runs, and
// success without installing when nothing was offered and there is no release. A failure is shown on
// the status-bar item and sent to the main page as `update:install-failed`, whoever started it; when
// the host now offers another release or none, that becomes the offer.
rt::Task<shell::Result<void>> install_available_update(App app, std::optional<std::string> offered = std::nullopt);

// The menu's update item: the installation on a detached task.
void install_update_from_tray(const App& app);

// Commands: `check_for_update` → UpdateInfo or null; `install_update` (optional `version`: the
// release the page offered) → null.
rt::Task<CommandResult> check_for_update(App app, const Invocation& call);
rt::Task<CommandResult> install_update(App app, const Invocation& call);

}  // namespace parlune
