#pragma once
// The main window and the activation policy move together: the application shows in the task bar
// only while its main window is shown. `navigate` brings it forward on one of its pages.

#include <atomic>
#include <optional>
#include <string_view>

#include "parlune/shell/app.hpp"

namespace parlune {

// The activation policy that showing and hiding the main window set last (true: regular); only the
// call whose exchange flips it asks the shell for the policy.
struct ActivationRegular {
  std::atomic<bool> regular{true};
};

// Brings the main window forward (unminimize, show, focus) and switches to the regular policy.
// Answers the window, or none when there is no main window. Callable from any thread.
std::optional<shell::Window> show_main_window(const shell::App& app);

// Hides the main window, tells every page with `main:hidden` and switches to the accessory policy;
// the policy switches even when there is no main window. Callable from any thread.
void hide_main_window(const shell::App& app);

// The main window's event handler: a close request becomes a hide, so the window is never destroyed.
void on_main_window_event(const shell::App& app, shell::WindowEvent& event);

// Shows the main window and tells the main page to open `page` ("account", "feedback",
// "shortcuts"); `reason` is "signin_required" or none. Nothing is emitted without a main window.
void navigate(const shell::App& app, std::string_view page, std::optional<std::string_view> reason);

}  // namespace parlune
