#include "rephrase/chords.hpp"

namespace parlune {

QuickRegistered& quick_registered_state(const App& app) { return app.state<QuickRegistered>(); }
ShortcutRegistered& shortcut_registered_state(const App& app) { return app.state<ShortcutRegistered>(); }

CommandResult shortcut_registered_command(const App& app, const Invocation&) {
  return answer_bool(shortcut_registered_state(app).get());
}

}  // namespace parlune
