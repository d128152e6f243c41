/*
 * Keeps the window that was in front at capture in shared app state, replacing whatever an earlier
 * capture recorded.
 */
#include "rephrase/focus.hpp"

namespace parlune {

PreviousApp& previous_app_state(const shell::App& app) { return app.state<PreviousApp>(); }

std::optional<shell::FrontWindow> remember_front_app(const shell::App& app) {
  auto front = app.front_app().front_window();
  previous_app_state(app).set(front);
  return front;
}

}  // namespace parlune
