// Small shared pieces of the shell: geometry, images, menus, the opener's scope, the permission table.

#include <fmt/format.h>

#include "parlune/shell/context.hpp"
#include "parlune/shell/facilities.hpp"
#include "parlune/shell/geometry.hpp"
#include "parlune/shell/tray.hpp"

namespace parlune::shell {

// Bounds are computed in logical units by dividing the physical area by the scale factor, and the
// rectangle is half-open: with x 200, width 400 and scale 2, left is 100 and right is 300, so a
// point at x 300 falls outside.
bool Monitor::contains(LogicalPosition point) const {
  // A zero, negative or NaN scale factor would give infinite or NaN bounds; the negated comparison
  // also catches NaN, so such a monitor contains no point.
  if (!(scale_factor > 0)) return false;
  const double left = area.position.x / scale_factor;
  const double top = area.position.y / scale_factor;
  const double right = left + area.size.width / scale_factor;
  const double bottom = top + area.size.height / scale_factor;
  return point.x >= left && point.x < right && point.y >= top && point.y < bottom;
}

// Only the header is read: the 8-byte signature, then the IHDR type at bytes 12 to 15, width at 16
// and height at 20, both big-endian. The 24-byte minimum keeps the read at 20 in range, and the
// image keeps the whole file, not decoded pixels.
Result<Image> Image::from_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The signature, then the IHDR chunk: length (4), type (4), width (4), height (4).
  if (bytes.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin()))
    return fail("the icon is not a PNG image");
  if (std::string_view(reinterpret_cast<const char*>(bytes.data()) + 12, 4) != "IHDR")
    return fail("the icon's PNG header is missing");
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           std::uint32_t(bytes[at + 3]);
  };
  Image image{be32(16), be32(20), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  if (image.width == 0 || image.height == 0) return fail("the icon has no pixels");
  return image;
}

// Only a MenuItem is checked for an empty identifier; other entry kinds are appended unchecked.
Result<void> Menu::append(MenuEntry entry) {
  if (auto* item = std::get_if<MenuItem>(&entry); item && item->id.empty())
    return fail("a menu item needs an identifier");
  entries.push_back(std::move(entry));
  return {};
}

bool url_in_scope(std::string_view url, const std::vector<std::string>& scope) {
  for (std::string_view pattern : scope) {
    if (pattern.ends_with('*')) {
      std::string_view prefix = pattern.substr(0, pattern.size() - 1);
      if (url.starts_with(prefix) && url.size() > prefix.size()) return true;
    } else if (url == pattern) {
      return true;
    }
  }
  return false;
}

// Grants accumulate: a second grant for the same operation appends its windows to the earlier
// ones, repeats included.
void PermissionTable::grant(std::string operation, std::vector<std::string> windows) {
  auto& granted = windows_by_operation_[std::move(operation)];
  granted.insert(granted.end(), windows.begin(), windows.end());
}

// True once the operation has been granted, even with an empty window list, whereas allows also
// needs the label to be listed.
bool PermissionTable::knows(std::string_view operation) const {
  return windows_by_operation_.find(operation) != windows_by_operation_.end();
}

bool PermissionTable::allows(std::string_view operation, std::string_view window_label) const {
  auto found = windows_by_operation_.find(operation);
  if (found == windows_by_operation_.end()) return false;
  return std::find(found->second.begin(), found->second.end(), window_label) != found->second.end();
}

}  // namespace parlune::shell
