#pragma once
// The pointer over the popup's and the picker's web views, reported to the page inside as
// `pointer:move`, also while another application is active; the pages drive their hover from it.

#include <optional>
#include <string>
#include <string_view>

#include "parlune/shell/app.hpp"

namespace parlune {

// The payload of `pointer:move`: logical units from the view's top-left corner, y downwards.
struct PointerPosition {
  double x = 0;
  double y = 0;
};

// `{"x":..,"y":..}`, or `null` when the pointer has left the view.
std::string pointer_payload(const std::optional<PointerPosition>& position);

// Has `track_pointer_over` run on the main thread for `window`; a request the shell cannot take
// is logged and the window stays untracked.
void track_pointer(const shell::App& app, const shell::Window& window);

// Installs the tracking on the window's web view; on any thread but the main one it only logs.
void track_pointer_over(const shell::App& app, const shell::Window& window);

// Emits `pointer:move` to the listeners of `window_label` only.
void emit_pointer_move(const shell::App& app, std::string_view window_label,
                       const std::optional<PointerPosition>& position);

}  // namespace parlune
