#pragma once
// Screen geometry. Logical units are physical pixels divided by the monitor's scale factor;
// every coordinate has its origin at the top-left of the primary monitor, y growing downwards.

#include <cstdint>
#include <string>

namespace parlune::shell {

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
};

struct Monitor {
  std::string name;
  PhysicalRect area;       // the whole screen of this monitor
  PhysicalRect work_area;  // without panels and docks
  double scale_factor = 1.0;
  bool primary = false;

  // Whether a point given in logical units lies on this monitor.
  bool contains(LogicalPosition point) const;
};

}  // namespace parlune::shell
