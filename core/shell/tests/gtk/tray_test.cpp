// The tray is read and clicked as a desktop's StatusNotifier host would: a fake watcher on the session
// bus receives the item's registration, and the item's menu is read and clicked through dbusmenu.

#include <fstream>

#include "fixtures/gtk_test_support.hpp"
#include "fixtures/status_notifier.hpp"

namespace parlune::shell::gtk::testing {
namespace {

using tray_host::click;
using tray_host::FakeWatcher;
using tray_host::item_property;
using tray_host::shown_menu;
using tray_host::ShownEntry;

Image test_icon(guint8 shade) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 4);
  gdk_pixbuf_fill(pixbuf, 0x01010100u * shade | 0xff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  auto image = Image::from_png(std::span(reinterpret_cast<const std::uint8_t*>(buffer), size));
  g_free(buffer);
  return *image;
}

Menu menu_of(std::vector<MenuEntry> entries) { return Menu{std::move(entries)}; }

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gtk();
    ASSERT_TRUE(watcher_.owned()) << "the fake StatusNotifierWatcher needs a session bus";
  }
  Result<std::unique_ptr<TrayBackend>> make(Menu menu, std::optional<std::string> tooltip = std::nullopt) {
    TrayOptions options{"main-tray", test_icon(0x20), true, std::move(tooltip), std::move(menu), true};
    auto tray = make_tray(options, [this](const MenuEvent& event) { clicked_.push_back(event.id); });
    if (tray) iterate_until([&] { return watcher_.item().has_value(); });
    return tray;
  }

  FakeWatcher watcher_;
  std::vector<std::string> clicked_;
};

TEST_F(TrayTest, ShowsItsMenuReplacesItAndReportsClicks) {
  auto tray = make(menu_of({MenuItem{"update", "Update to v2", false}, MenuSeparator{}, MenuItem{"account", "Account"},
                            MenuItem{"quit", "Quit"}}));
  ASSERT_TRUE(tray) << tray.error().message;
  ASSERT_TRUE(watcher_.item()) << "the item never registered with the watcher";
  const std::vector<ShownEntry> first = {{0, "Update to v2", false}, {0, "---", true}, {0, "Account", true}, {0, "Quit", true}};
  ASSERT_TRUE(iterate_until([&] { return shown_menu(watcher_) == first; })) << ::testing::PrintToString(shown_menu(watcher_));

  ASSERT_TRUE((*tray)->set_menu(menu_of({MenuItem{"shortcuts", "Raccourcis"}, MenuItem{"quit", "Quitter"}})));
  const std::vector<ShownEntry> second = {{0, "Raccourcis", true}, {0, "Quitter", true}};
  ASSERT_TRUE(iterate_until([&] { return shown_menu(watcher_) == second; })) << ::testing::PrintToString(shown_menu(watcher_));

  auto shown = shown_menu(watcher_);
  click(watcher_, shown[1].id);
  ASSERT_TRUE(iterate_until([&] { return !clicked_.empty(); }));
  EXPECT_EQ(clicked_, std::vector<std::string>{"quit"});
}

TEST_F(TrayTest, ShowsTheIconFileAndTheTooltipAsItsTitle) {
  auto tray = make(menu_of({MenuItem{"quit", "Quit"}}));
  ASSERT_TRUE(tray) << tray.error().message;
  ASSERT_TRUE(watcher_.item());
  EXPECT_EQ(item_property(watcher_, "Id"), "main-tray");

  std::string first_icon = item_property(watcher_, "IconName");
  ASSERT_TRUE(std::filesystem::exists(first_icon)) << first_icon;
  ASSERT_TRUE((*tray)->set_icon(test_icon(0xc0)));
  ASSERT_TRUE((*tray)->set_icon_as_template(true));
  ASSERT_TRUE(iterate_until([&] { return item_property(watcher_, "IconName") != first_icon; }));
  std::string second_icon = item_property(watcher_, "IconName");
  std::ifstream in(second_icon, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, test_icon(0xc0).png);

  ASSERT_TRUE((*tray)->set_tooltip("Update available"));
  EXPECT_TRUE(iterate_until([&] { return item_property(watcher_, "Title") == "Update available"; }));
  ASSERT_TRUE((*tray)->set_tooltip(std::nullopt));
  EXPECT_TRUE(iterate_until([&] { return item_property(watcher_, "Title") != "Update available"; }));

  tray->reset();
  EXPECT_FALSE(std::filesystem::exists(second_icon)) << "the tray's icon files go with it";
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
