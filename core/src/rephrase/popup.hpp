#pragma once
// The popup, and what it shares with the picker: small non-focusable windows shown beside the
// pointer, and the one placement rule that keeps either inside the work area of its monitor.

#include <optional>
#include <string>

#include "parlune/shell/app.hpp"

namespace parlune {

inline constexpr double kPopupWidth = 460;
inline constexpr double kPopupHeight = 400;

// Where a window is shown. A `Pointer` anchor is the pointer at capture time, and the window goes
// beside it; a `Centered` anchor is the centre of the window being replaced. Logical screen
// coordinates, origin at the primary display's top-left, y downwards.
struct WindowAnchor {
  enum class Kind { Pointer = 0, Centered = 1 };
  Kind kind = Kind::Pointer;
  double x = 0;
  double y = 0;
};

// A small window is made hidden, borderless, always on top and never focusable, then tracked for
// the pointer. The shell's creation error is answered unchanged.
shell::Result<void> create_small_window(const shell::App& app, std::string label, std::string page, double width,
                                        double height);
shell::Result<void> create_popup_window(const shell::App& app);

// Where a `width` x `height` window goes for `anchor` on `monitor`; without a monitor, or with an
// unusable scale factor, the position is not clamped.
shell::LogicalPosition window_position(const WindowAnchor& anchor, double width, double height,
                                       const std::optional<shell::Monitor>& monitor);

// Positions the window and raises it, without showing it. Fails only with the set-position error,
// and then does not raise it.
shell::Result<void> place_window(const shell::App& app, const shell::Window& window, WindowAnchor anchor, double width,
                                 double height);

// Positions the window, raises it and shows it after the main thread's current work, without
// taking focus. Fails only with the set-position error, and then neither raises nor shows.
shell::Result<void> place_and_show_window(const shell::App& app, shell::Window window, WindowAnchor anchor,
                                          double width, double height);

// Brings the popup up at `anchor`: creates it when missing and hides the picker first.
shell::Result<void> show_popup(const shell::App& app, WindowAnchor anchor);

}  // namespace parlune
