#include "rephrase/chords.hpp"

namespace parlune {

QuickRegistered& quick_registered_state(const App& app) { return app.state<QuickRegistered>(); }
ShortcutRegistered& shortcut_registered_state(const App& app) { return app.state<ShortcutRegistered>(); }

CommandResult shortcut_registered_command(const App& app, const Invocation&) {
  return answer_bool(shortcut_registered_state(app).get());
}

CommandResult retry_register_shortcut(const App& app, const Invocation&) {
  auto shortcuts = app.facility<shell::GlobalShortcut>();
  if (!shortcuts) return answer_error(shell::Error{"the global-shortcut facility is not available"});
  // Already ours: registering again would only fail against our own grab.
  if (!shortcuts->is_registered(kLauncherChord)) {
    // The page shows its own conflict message with this text; the flag keeps its value.
    if (auto registered = shortcuts->register_chord(kLauncherChord); !registered)
      return answer_error(registered.error());
  }
  shortcut_registered_state(app).set(true);
  return answer_null();
}

}  // namespace parlune
