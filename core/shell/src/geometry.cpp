#include "parlune/shell/geometry.hpp"

namespace parlune::shell {

bool Monitor::contains(LogicalPosition point) const {
  // Dividing the area by scale_factor puts it in the point's units. Left and top edges count as
  // inside, right and bottom as outside. A zero, negative or NaN scale matches nothing.
  if (!(scale_factor > 0)) return false;
  const double left = area.position.x / scale_factor;
  const double top = area.position.y / scale_factor;
  const double right = left + area.size.width / scale_factor;
  const double bottom = top + area.size.height / scale_factor;
  return point.x >= left && point.x < right && point.y >= top && point.y < bottom;
}

}  // namespace parlune::shell
