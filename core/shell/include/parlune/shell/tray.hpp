#pragma once
// The status-bar item and its menu.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "parlune/shell/error.hpp"

namespace parlune::shell {

namespace detail {
struct AppCore;
struct TrayRecord;
}  // namespace detail

// A decoded PNG image (the bytes are kept for the platform, which loads them itself).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> png;

  static Result<Image> from_png(std::span<const std::uint8_t> bytes);
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct MenuSeparator {};

using MenuEntry = std::variant<MenuItem, MenuSeparator>;

struct Menu {
  std::vector<MenuEntry> entries;

  Result<void> append(MenuEntry entry);
};

// A click on a menu item, by the item's identifier.
struct MenuEvent {
  std::string id;
};

struct TrayOptions {
  std::string id;
  Image icon;
  bool icon_is_symbolic = false;  // a one-colour glyph that the panel may recolour to its theme
  std::optional<std::string> tooltip;
  Menu menu;
  bool menu_on_left_click = true;
};

class Tray {
 public:
  Tray(std::shared_ptr<detail::AppCore> core, std::shared_ptr<detail::TrayRecord> record);

  const std::string& id() const;
  Result<void> set_menu(Menu menu) const;
  Result<void> set_icon(Image icon) const;
  Result<void> set_icon_symbolic(bool symbolic) const;
  Result<void> set_tooltip(std::optional<std::string> tooltip) const;

 private:
  std::shared_ptr<detail::AppCore> core_;
  std::shared_ptr<detail::TrayRecord> record_;
};

}  // namespace parlune::shell
