/*
 * Keeps the quick chord's registration in step with the mode saved in the quick-shortcut file. The
 * file is read afresh on each call and mapped to a mode row. sync_quick_shortcut compares that
 * with the shared registered flag and registers or releases the chord on the main thread only when
 * the two differ. set_quick_shortcut writes or removes the file, syncs, and answers with the same
 * info record that get_quick_shortcut returns.
 */
#include "rephrase/quick_shortcut.hpp"

#include <chrono>

#include <fmt/format.h>

#include "parlune/shell/log.hpp"
#include "support/files.hpp"
#include "support/json_writer.hpp"
#include "support/text.hpp"

namespace parlune {

namespace {

// Register and unregister happen on the main thread; from elsewhere the result is awaited, bounded
// like the desktop back end's own main-thread calls.
constexpr std::chrono::seconds kRegistrationLimit{10};

shell::Result<void> change_registration(const App& app, bool registering) {
  // Runs on the main thread and waits up to ten seconds; the lambda holds its own copy of app for
  // use there.
  return app.query_on_main<void>(
      [app, registering]() -> shell::Result<void> {
        auto shortcuts = app.facility<shell::GlobalShortcut>();
        // A missing facility fails the change, and the caller then leaves the flag untouched.
        if (!shortcuts) return shell::fail("the global-shortcut facility is not available");
        return registering ? shortcuts->register_chord(kQuickChord) : shortcuts->unregister_chord(kQuickChord);
      },
      kRegistrationLimit);
}

}  // namespace

shell::Result<std::optional<ModeInfo>> read_saved_quick_mode() {
  // Only the two mode names are accepted values; when read_setting returns none, there is no saved
  // mode.
  auto saved = read_setting(kQuickShortcutFile, {kRephraseMode.mode, kExplainMode.mode});
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) return std::optional<ModeInfo>();
  return std::optional<ModeInfo>(mode_row(**saved));
}

std::string quick_shortcut_info(const App& app, const std::optional<ModeInfo>& mode) {
  JsonObject info;
  if (mode)
    info.add("mode", mode->mode);
  else
    info.add_null("mode");
  // Linux draws the key caps as words; the page joins them with "+".
  return info.add("registered", quick_registered_state(app).registered.load())
      .add_raw("keys", R"(["Ctrl","Shift","R"])")
      .text();
}

shell::Result<std::string> quick_shortcut_info(const App& app) {
  auto mode = read_saved_quick_mode();
  if (!mode) return std::unexpected(mode.error());
  return quick_shortcut_info(app, *mode);
}

shell::Result<void> sync_quick_shortcut(const App& app) {
  auto& flag = quick_registered_state(app).registered;
  const bool registered = flag.load();
  auto mode = read_saved_quick_mode();
  if (!mode) return std::unexpected(mode.error());
  const bool saved = mode->has_value();
  if (saved == registered) return {};
  if (auto changed = change_registration(app, saved); !changed) return changed;
  // The flag is set only after a successful change, so a failed registration is tried again on the
  // next sync.
  flag.exchange(saved);
  return {};
}

CommandResult get_quick_shortcut(const App& app, const Invocation&) {
  auto info = quick_shortcut_info(app);
  if (!info) return answer_error(info.error());
  return std::move(*info);
}

CommandResult set_quick_shortcut(const App& app, const Invocation& call) {
  auto mode = shell::arg_optional_string(call, "mode");
  if (!mode) return answer_error(mode.error());
  // Checked before touching the file, so with no config directory neither the write nor the remove
  // runs.
  if (!config_file_path(kQuickShortcutFile)) return shell::fail("no app config dir");
  if (*mode) {
    // Surrounding whitespace is dropped, so " explain " saves as "explain"; any other name is
    // rejected before writing.
    std::string_view trimmed = trim(**mode);
    if (trimmed != kRephraseMode.mode && trimmed != kExplainMode.mode)
      return shell::fail(fmt::format("unknown mode: {}", trimmed));
    if (auto written = write_setting(kQuickShortcutFile, trimmed); !written) return answer_error(written.error());
  } else if (auto removed = remove_setting(kQuickShortcutFile); !removed) {
    return answer_error(removed.error());
  }
  // A failed registration is only logged; the saved file stays changed and the answer reports the
  // registered flag as it stands.
  if (auto synced = sync_quick_shortcut(app); !synced)
    log::failure("quick shortcut registration failed: {}", synced.error().message);
  auto info = quick_shortcut_info(app);
  if (!info) return answer_error(info.error());
  return std::move(*info);
}

}  // namespace parlune
