// The tray is read and clicked as a desktop's StatusNotifier host would: a fake watcher on the session
// bus receives the item's registration, and the item's menu is read and clicked through dbusmenu.

#include <fstream>

#include "fixtures/gtk_test_support.hpp"

namespace parlune::shell::gtk::testing {
namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Owns org.kde.StatusNotifierWatcher on a connection of its own and remembers who registered.
class FakeWatcher {
 public:
  FakeWatcher() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (bus_ == nullptr) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeWatcher::method, &FakeWatcher::property, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->owned_ = true; },
                                          nullptr, this, nullptr);
    pump_until([&] { return owned_; });
  }
  ~FakeWatcher() {
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  bool owned() const { return owned_; }
  GDBusConnection* bus() const { return bus_; }
  // The registered item as (bus name, object path).
  std::optional<std::pair<std::string, std::string>> item() const { return item_; }

 private:
  static void method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (std::string(name) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // An item gives either its object path (its bus name is the sender) or a bus name.
      if (service[0] == '/') self->item_ = {{sender, service}};
      else self->item_ = {{service, "/StatusNotifierItem"}};
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    std::string property = name;
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    if (self->item_) g_variant_builder_add(&items, "s", (self->item_->first + self->item_->second).c_str());
    return g_variant_builder_end(&items);
  }

  GDBusConnection* bus_ = nullptr;
  guint owner_ = 0;
  bool owned_ = false;
  std::optional<std::pair<std::string, std::string>> item_;
};

// A D-Bus call answered while the main loop runs (the item lives in this process).
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters) {
  struct Answer {
    bool done = false;
    GVariant* value = nullptr;
  } answer;
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        a->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        a->done = true;
      },
      &answer);
  pump_until([&] { return answer.done; });
  return answer.value;
}

std::string item_property(const FakeWatcher& watcher, const char* name) {
  auto [service, path] = *watcher.item();
  GVariant* reply = call(watcher.bus(), service, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (reply == nullptr) return "<none>";
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::string value = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(boxed, nullptr)
                          : "<other>";
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return value;
}

// One top-level entry of the menu as dbusmenu shows it.
struct ShownEntry {
  std::int32_t id = 0;
  std::string text;  // "---" for a separator
  bool enabled = true;
  friend bool operator==(const ShownEntry& a, const ShownEntry& b) { return a.text == b.text && a.enabled == b.enabled; }
  friend std::ostream& operator<<(std::ostream& out, const ShownEntry& e) { return out << e.text << (e.enabled ? "" : " (disabled)"); }
};

std::vector<ShownEntry> shown_menu(const FakeWatcher& watcher) {
  std::string menu_path = item_property(watcher, "Menu");
  GVariant* reply = call(watcher.bus(), watcher.item()->first, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  std::vector<ShownEntry> entries;
  if (reply == nullptr) return entries;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    ShownEntry entry;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
    const gchar* text = nullptr;
    const gchar* type = nullptr;
    gboolean enabled = TRUE, visible = TRUE;
    g_variant_lookup(properties, "label", "&s", &text);
    g_variant_lookup(properties, "type", "&s", &type);
    g_variant_lookup(properties, "enabled", "b", &enabled);
    g_variant_lookup(properties, "visible", "b", &visible);
    entry.text = type != nullptr && std::string(type) == "separator" ? "---" : (text != nullptr ? text : "");
    entry.enabled = enabled;
    if (visible) entries.push_back(entry);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

void click(const FakeWatcher& watcher, std::int32_t id) {
  std::string menu_path = item_property(watcher, "Menu");
  GVariant* reply = call(watcher.bus(), watcher.item()->first, menu_path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (reply != nullptr) g_variant_unref(reply);
}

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
    TraySpec spec{"main-tray", test_icon(0x20), true, std::move(tooltip), std::move(menu), true};
    auto tray = make_tray(spec, [this](const MenuEvent& event) { clicked_.push_back(event.id); });
    if (tray) pump_until([&] { return watcher_.item().has_value(); });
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
  ASSERT_TRUE(pump_until([&] { return shown_menu(watcher_) == first; })) << ::testing::PrintToString(shown_menu(watcher_));

  ASSERT_TRUE((*tray)->set_menu(menu_of({MenuItem{"shortcuts", "Raccourcis"}, MenuItem{"quit", "Quitter"}})));
  const std::vector<ShownEntry> second = {{0, "Raccourcis", true}, {0, "Quitter", true}};
  ASSERT_TRUE(pump_until([&] { return shown_menu(watcher_) == second; })) << ::testing::PrintToString(shown_menu(watcher_));

  auto shown = shown_menu(watcher_);
  click(watcher_, shown[1].id);
  ASSERT_TRUE(pump_until([&] { return !clicked_.empty(); }));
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
  ASSERT_TRUE(pump_until([&] { return item_property(watcher_, "IconName") != first_icon; }));
  std::string second_icon = item_property(watcher_, "IconName");
  std::ifstream in(second_icon, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, test_icon(0xc0).png);

  ASSERT_TRUE((*tray)->set_tooltip("Update available"));
  EXPECT_TRUE(pump_until([&] { return item_property(watcher_, "Title") == "Update available"; }));
  ASSERT_TRUE((*tray)->set_tooltip(std::nullopt));
  EXPECT_TRUE(pump_until([&] { return item_property(watcher_, "Title") != "Update available"; }));

  tray->reset();
  EXPECT_FALSE(std::filesystem::exists(second_icon)) << "the tray's icon files go with it";
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
