/*
 * A tray handle and the image and menu pieces it takes. Each setter hands a lambda that owns its
 * argument, together with the tray's record, to change_on_main under the action "change the tray",
 * and returns whatever that gives.
 */
#include "parlune/shell/tray.hpp"

#include <algorithm>

#include "app_core.hpp"

namespace parlune::shell {

// Only the header is read: the signature, the IHDR type at bytes 12 to 15, then the big-endian
// width at 16 and height at 20. The whole file is kept as the image's bytes.
Result<Image> Image::from_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The signature, then the IHDR chunk: length (4), type (4), width (4), height (4).
  if (bytes.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin()))
    return fail("the icon is not a PNG image");
  if (std::string_view(reinterpret_cast<const char*>(bytes.data()) + 12, 4) != "IHDR")
    return fail("the icon's PNG header is missing");
  // Reads four bytes as a big-endian number; the 24-byte check above keeps reads at 16 and 20 in
  // range.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           std::uint32_t(bytes[at + 3]);
  };
  Image image{be32(16), be32(20), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  // A zero width or height is rejected even though the header is otherwise well formed.
  if (image.width == 0 || image.height == 0) return fail("the icon has no pixels");
  return image;
}

// Only a MenuItem needs a non-empty identifier; other entry kinds are appended unchecked.
Result<void> Menu::append(MenuEntry entry) {
  if (auto* item = std::get_if<MenuItem>(&entry); item && item->id.empty())
    return fail("a menu item needs an identifier");
  entries.push_back(std::move(entry));
  return {};
}

// The handle shares ownership of the core and of the tray's record, so both stay alive as long as
// it does.
Tray::Tray(std::shared_ptr<detail::AppCore> core, std::shared_ptr<detail::TrayRecord> record)
    : core_(std::move(core)), record_(std::move(record)) {}

const std::string& Tray::id() const { return record_->id; }

// The menu is moved into the lambda, so the change does not refer back to the caller's copy.
Result<void> Tray::set_menu(Menu menu) const {
  return detail::change_on_main(*core_, record_, "change the tray",
                                [menu = std::move(menu)](TrayBackend& tray) { return tray.set_menu(menu); });
}

Result<void> Tray::set_icon(Image icon) const {
  return detail::change_on_main(*core_, record_, "change the tray",
                                [icon = std::move(icon)](TrayBackend& tray) { return tray.set_icon(icon); });
}

Result<void> Tray::set_icon_symbolic(bool symbolic) const {
  return detail::change_on_main(*core_, record_, "change the tray",
                                [symbolic](TrayBackend& tray) { return tray.set_icon_symbolic(symbolic); });
}

// An empty optional is passed on as it is; what it means is left to the tray backend.
Result<void> Tray::set_tooltip(std::optional<std::string> tooltip) const {
  return detail::change_on_main(*core_, record_, "change the tray", [tooltip = std::move(tooltip)](TrayBackend& tray) {
    return tray.set_tooltip(tooltip);
  });
}

}  // namespace parlune::shell
