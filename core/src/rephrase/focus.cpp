#include "rephrase/focus.hpp"

namespace parlune {

PreviousApp& previous_app_state(const shell::App& app) { return app.state<PreviousApp>(); }

void remember_front_app(const shell::App& app) {
  if (auto pid = app.front_app().frontmost_pid()) previous_app_state(app).set(*pid);
}

}  // namespace parlune
