// The tray is read and clicked as a desktop's StatusNotifier host would: a fake watcher on the session
// bus receives the item's registration, and the item's menu is read and clicked through dbusmenu.
// Without a watcher, an XEmbed tray (trayer) hosts the icon and a click on it opens the menu.

#include <cstdint>
#include <cstring>
#include <fstream>

#include "fixtures/gtk_test_support.hpp"
#include "fixtures/status_notifier.hpp"

#include <gtk/gtkx.h>
#include <X11/keysym.h>

namespace parlune::shell::gtk::testing {
namespace {

using tray_host::click;
using tray_host::FakeWatcher;
using tray_host::item_property;
using tray_host::shown_menu;
using tray_host::ShownEntry;

// Builds a 4×4 RGBA PNG filled with one opaque grey, so that icons of different shades differ in
// their bytes and their pixels.
Image test_icon(guint8 shade) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 4);
  // gdk_pixbuf_fill takes 0xRRGGBBAA. For shade 0x20, 0x01010100 × 0x20 = 0x20202000, and ORing in
  // 0xff gives 0x202020ff, an opaque grey.
  gdk_pixbuf_fill(pixbuf, 0x01010100u * shade | 0xff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  auto image = Image::from_png(std::span(reinterpret_cast<const std::uint8_t*>(buffer), size));
  g_free(buffer);
  // The result is dereferenced without a check, so a PNG that failed to parse is not reported
  // here.
  return *image;
}

Menu menu_of(std::vector<MenuEntry> entries) { return Menu{std::move(entries)}; }

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gtk();
    ASSERT_TRUE(watcher_.owned()) << "the fake StatusNotifierWatcher needs a session bus";
  }
  // Each menu event's id is appended to clicked_. When the tray was made, make waits for the
  // watcher to see an item but does not assert it; the tests check watcher_.item() themselves.
  Result<std::unique_ptr<TrayBackend>> make(Menu menu, std::optional<std::string> tooltip = std::nullopt) {
    TrayOptions options{"main-tray", test_icon(0x20), true, std::move(tooltip), std::move(menu), true};
    auto tray = make_tray(options, [this](const MenuEvent& event) { clicked_.push_back(event.id); });
    if (tray) iterate_until([&] { return watcher_.item().has_value(); });
    return tray;
  }

  // As a member, the watcher exists before SetUp checks that it holds its bus name and before any
  // tray is made, so the item's registration finds it.
  FakeWatcher watcher_;
  std::vector<std::string> clicked_;
};

TEST_F(TrayTest, ShowsItsMenuReplacesItAndReportsClicks) {
  auto tray = make(menu_of({MenuItem{"update", "Update to v2", false}, MenuSeparator{}, MenuItem{"account", "Account"},
                            MenuItem{"quit", "Quit"}}));
  ASSERT_TRUE(tray) << tray.error().message;
  ASSERT_TRUE(watcher_.item()) << "the item never registered with the watcher";
  const std::vector<ShownEntry> first = {{0, "Update to v2", false}, {0, "---", true}, {0, "Account", true}, {0, "Quit", true}};
  // The menu reaches the watcher over D-Bus, so the test polls until the shown entries match and
  // prints them if they never do.
  ASSERT_TRUE(iterate_until([&] { return shown_menu(watcher_) == first; })) << ::testing::PrintToString(shown_menu(watcher_));

  ASSERT_TRUE((*tray)->set_menu(menu_of({MenuItem{"shortcuts", "Raccourcis"}, MenuItem{"quit", "Quitter"}})));
  const std::vector<ShownEntry> second = {{0, "Raccourcis", true}, {0, "Quitter", true}};
  ASSERT_TRUE(iterate_until([&] { return shown_menu(watcher_) == second; })) << ::testing::PrintToString(shown_menu(watcher_));

  auto shown = shown_menu(watcher_);
  // Clicks "Quitter". The callback must report the entry's id "quit", not its label.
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
  // IconName carries the path of an icon file the tray wrote, not a theme name, so the file must
  // exist.
  ASSERT_TRUE(std::filesystem::exists(first_icon)) << first_icon;
  ASSERT_TRUE((*tray)->set_icon(test_icon(0xc0)));
  ASSERT_TRUE((*tray)->set_icon_symbolic(true));
  // The new icon gets a new file path, so the test waits for the path to change and then checks
  // that its bytes are the new PNG.
  ASSERT_TRUE(iterate_until([&] { return item_property(watcher_, "IconName") != first_icon; }));
  std::string second_icon = item_property(watcher_, "IconName");
  std::ifstream in(second_icon, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, test_icon(0xc0).png);

  ASSERT_TRUE((*tray)->set_tooltip("Update available"));
  EXPECT_TRUE(iterate_until([&] { return item_property(watcher_, "Title") == "Update available"; }));
  ASSERT_TRUE((*tray)->set_tooltip(std::nullopt));
  // Clearing the tooltip is only checked to drop the old title; what the title becomes is left
  // open.
  EXPECT_TRUE(iterate_until([&] { return item_property(watcher_, "Title") != "Update available"; }));

  tray->reset();
  // Destroying the tray must delete the icon files it wrote.
  EXPECT_FALSE(std::filesystem::exists(second_icon)) << "the tray's icon files go with it";
}

// An item whose registration never completes, as when the indicator could not reach the watcher, is
// made again with what it showed, and registers.
TEST(TrayRegistration, AnItemThatDoesNotRegisterIsMadeAgainWithItsMenu) {
  ensure_gtk();
  FakeWatcher watcher(1);
  ASSERT_TRUE(watcher.owned()) << "the fake StatusNotifierWatcher needs a session bus";
  TrayOptions options{"main-tray", test_icon(0x20), true, std::string("Parlune"),
                      menu_of({MenuItem{"account", "Account"}, MenuItem{"quit", "Quit"}}), true};
  auto tray = make_tray(options, [](const MenuEvent&) {});
  ASSERT_TRUE(tray) << tray.error().message;
  // The test first waits until held() reports 1. It then allows up to 15 seconds for a registered
  // item, because the tray has to notice the stalled registration and make the item again.
  ASSERT_TRUE(iterate_until([&] { return watcher.held() == 1; })) << "the item never asked to register";
  ASSERT_TRUE(iterate_until([&] { return watcher.item().has_value(); }, std::chrono::seconds(15)))
      << "the item that did not register was not made again";
  // Only one registration may reach the watcher: the item that was made again.
  EXPECT_EQ(watcher.registrations(), 1);
  const std::vector<ShownEntry> menu = {{0, "Account", true}, {0, "Quit", true}};
  EXPECT_TRUE(iterate_until([&] { return shown_menu(watcher) == menu; })) << ::testing::PrintToString(shown_menu(watcher));
  EXPECT_EQ(item_property(watcher, "Title"), "Parlune");
  EXPECT_TRUE(std::filesystem::exists(item_property(watcher, "IconName")));
}

// No StatusNotifier watcher on the bus, only an XEmbed system tray.
class XEmbedTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gtk();
    // The handler is installed before trayer starts, so any GDK warning or critical raised while
    // the icon is embedded ends up in logged_.
    handler_ = g_log_set_handler("Gdk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), &record, &logged_);
    gchar* argv[] = {const_cast<gchar*>("trayer"), const_cast<gchar*>("--edge"), const_cast<gchar*>("top"), nullptr};
    GError* error = nullptr;
    // G_SPAWN_SEARCH_PATH looks for trayer on PATH; its pid is kept so TearDown can stop it.
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &host_, &error))
        << "trayer: " << (error != nullptr ? error->message : "?");
    // trayer is ready once it owns the system tray selection.
    ASSERT_TRUE(iterate_until([&] { return tray_owner() != None; })) << "trayer never took the system tray";
  }
  void TearDown() override {
    g_log_remove_handler("Gdk", handler_);
    if (host_ > 0) {
      kill(host_, SIGTERM);
      waitpid(host_, nullptr, 0);
    }
  }

  ::Window tray_owner() const {
    Display* display = other_.display();
    // _NET_SYSTEM_TRAY_S0 is the system tray manager selection for screen 0. It is read through
    // the separate client connection in other_.
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False));
  }

  // This process's embedded tray icon, or null.
  static GtkWidget* embedded_icon() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next)
      if (GTK_IS_PLUG(w->data) && gtk_plug_get_embedded(GTK_PLUG(w->data))) found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
  }

  // The labels of the menu shown now, or none.
  static std::vector<std::string> shown_menu_labels() {
    std::vector<std::string> labels;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
      // A shown popup menu is the child of a toplevel window, and only mapped windows count, so a
      // menu that was built but not shown is skipped.
      if (child == nullptr || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
      GList* items = gtk_container_get_children(GTK_CONTAINER(child));
      for (GList* i = items; i != nullptr; i = i->next)
        if (GTK_IS_MENU_ITEM(i->data)) labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
      g_list_free(items);
    }
    g_list_free(windows);
    return labels;
  }

  // The colour at the middle of the image the embedded icon shows, as ARGB, or 0 without one. GTK
  // keeps an image set from a pixbuf as a surface.
  static std::uint32_t shown_centre(GtkWidget* icon) {
    GtkWidget* image = gtk_bin_get_child(GTK_BIN(icon));
    if (!GTK_IS_IMAGE(image) || gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_SURFACE) return 0;
    cairo_surface_t* surface = nullptr;
    g_object_get(image, "surface", &surface, nullptr);
    std::uint32_t centre = 0;
    if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE &&
        cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
      // cairo_surface_flush must come before reading pixel data directly.
      cairo_surface_flush(surface);
      const int row = cairo_image_surface_get_height(surface) / 2, column = cairo_image_surface_get_width(surface) / 2;
      const unsigned char* pixel =
          cairo_image_surface_get_data(surface) + row * cairo_image_surface_get_stride(surface) + column * 4;
      // ARGB32 pixels are native-endian 32-bit words with alpha in the top byte, so copying one
      // gives 0xAARRGGBB; opaque grey 0x20 reads as 0xff202020.
      std::memcpy(&centre, pixel, sizeof centre);
    }
    cairo_surface_destroy(surface);
    return centre;
  }

  // Log handler that appends each message to the vector passed as user data, here logged_.
  static void record(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
    static_cast<std::vector<std::string>*>(data)->push_back(message);
  }

  // A separate X connection, used to read the tray owner and to send XTest input as the user
  // would.
  OtherClient other_;
  GPid host_ = 0;
  guint handler_ = 0;
  std::vector<std::string> logged_;
};

TEST_F(XEmbedTrayTest, TheTrayHostsTheIconQuietlyAndAClickOpensTheMenu) {
  TrayOptions options{"main-tray", test_icon(0x20), true, std::string("Parlune"),
                      menu_of({MenuItem{"account", "Account"}, MenuItem{"quit", "Quit"}}), true};
  auto tray = make_tray(options, [](const MenuEvent&) {});
  ASSERT_TRUE(tray) << tray.error().message;
  ASSERT_TRUE(iterate_until([&] { return embedded_icon() != nullptr; })) << "the icon never reached the tray";
  GtkWidget* icon = embedded_icon();
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(icon); }));
  // Runs the main loop a little longer so that late GDK warnings land in logged_ before it is
  // checked.
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(logged_, std::vector<std::string>{}) << "GDK complained while the icon was embedded";
  EXPECT_EQ(shown_centre(icon), 0xff202020u) << "the tray does not show the item's icon";

  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(icon), &x, &y);
  // Moves the pointer to the icon's centre in root coordinates; screen -1 means the current
  // screen.
  XTestFakeMotionEvent(other_.display(), -1, x + gtk_widget_get_allocated_width(icon) / 2,
                       y + gtk_widget_get_allocated_height(icon) / 2, CurrentTime);
  XTestFakeButtonEvent(other_.display(), 1, True, CurrentTime);
  XTestFakeButtonEvent(other_.display(), 1, False, CurrentTime);
  // XTest requests are buffered until flushed, and the menu cannot open before they reach the
  // server.
  XFlush(other_.display());
  EXPECT_TRUE(iterate_until([&] { return shown_menu_labels() == std::vector<std::string>{"Account", "Quit"}; }))
      << ::testing::PrintToString(shown_menu_labels());
  // Escape must close the menu, so the test waits until no menu is shown.
  XTestFakeKeyEvent(other_.display(), XKeysymToKeycode(other_.display(), XK_Escape), True, CurrentTime);
  XTestFakeKeyEvent(other_.display(), XKeysymToKeycode(other_.display(), XK_Escape), False, CurrentTime);
  XFlush(other_.display());
  EXPECT_TRUE(iterate_until([&] { return shown_menu_labels().empty(); }));
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
