// The status-bar item: an app indicator (StatusNotifierItem with its menu over D-Bus). Where no
// StatusNotifier host runs, the indicator falls back to an XEmbed tray icon of our own making (see
// `tray_icon_fallback`).
//
// What the indicator cannot express is accepted and left aside: a symbolic icon is shown as the image
// it is (the indicator recolours only icons of the theme named as symbolic), the tooltip is the
// indicator's title (what hosts show on hover), and hosts open the menu on a left click by
// themselves, so menu_on_left_click needs nothing.

#include <fmt/format.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "glib_error.hpp"
#include "gtk_facilities.hpp"
#include "parlune/shell/log.hpp"

namespace parlune::shell::gtk {

constexpr log::Topic kTrayLog{"tray"};
namespace {

// The icon goes to a private runtime file, named by its content so that a host that caches icons by
// name sees a new one, and setting the same image again writes nothing new.
Result<std::string> write_icon_file(const std::string& tray_id, const Image& icon) {
  std::string dir = fmt::format("{}/parlune", g_get_user_runtime_dir());
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return fail(fmt::format("could not create {}: {}", dir, std::strerror(errno)));
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA1, icon.png.data(), icon.png.size());
  std::string path = fmt::format("{}/{}-{}.png", dir, tray_id, digest);
  g_free(digest);
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(icon.png.data()),
                           static_cast<gssize>(icon.png.size()), &error)) {
    return glib_error(fmt::format("could not write the tray icon {}", path), error);
  }
  return path;
}

// ---- the XEmbed fallback ----
//
// libayatana's own fallback names its GtkStatusIcon (gtk_status_icon_set_name), and naming an icon
// that is already realized, as every new one is, unrealizes it and shows it again; an XEmbed tray
// then maps the new icon window and GDK prints a Gdk-CRITICAL (gdk_window_thaw_toplevel_updates) at
// every start. This one leaves the name alone (the icon window's class is the program's own, which
// is what trays sort by) and otherwise does what libayatana's does: the indicator's icon and title
// (as the tooltip too), its menu on either click, hidden while the indicator is passive.

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is what XEmbed trays show

// A status icon draws its image at the theme icon size nearest the tray's, which is 48 px at most.
int largest_icon_size() {
  int largest = 0;
  for (int size = GTK_ICON_SIZE_MENU; size <= GTK_ICON_SIZE_DIALOG; ++size) {
    int width = 0, height = 0;
    if (gtk_icon_size_lookup(GtkIconSize(size), &width, &height)) largest = std::max({largest, width, height});
  }
  return largest;
}

// A status icon keeps the image it is given for its life: read at the largest size it is drawn at,
// our icon file (550 px square, 1.2 MB as pixels) costs 9 KB.
void show_icon_file(GtkStatusIcon* icon, const gchar* path) {
  const int size = largest_icon_size();
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(path, size, size, &error);
  if (pixbuf == nullptr) {
    kTrayLog.failure("{}", glib_error(fmt::format("reading the tray icon {}", path), error).error().message);
    return;
  }
  gtk_status_icon_set_from_pixbuf(icon, pixbuf);
  g_object_unref(pixbuf);
}

void show_indicator_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
  const gchar* name = app_indicator_get_icon(indicator);
  if (name != nullptr && g_path_is_absolute(name))
    show_icon_file(icon, name);
  else
    gtk_status_icon_set_from_icon_name(icon, name);
}

void show_indicator_status(AppIndicator* indicator, GtkStatusIcon* icon) {
  gtk_status_icon_set_visible(icon, app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

void pop_up_indicator_menu(AppIndicator* indicator) {
  GtkMenu* menu = app_indicator_get_menu(indicator);
  if (menu != nullptr) gtk_menu_popup_at_pointer(menu, nullptr);
}

// The item's tooltip is the indicator's title (a StatusNotifier host shows the title there); an
// XEmbed tray shows a status icon's tooltip, so the title goes there too, and again at each change.
void show_indicator_title(AppIndicator* indicator, GtkStatusIcon* icon) {
  const gchar* title = app_indicator_get_title(indicator);
  gtk_status_icon_set_title(icon, title != nullptr ? title : "");
  gtk_status_icon_set_tooltip_text(icon, title);
}

// Set on an indicator that was let go of: a registration that ends after that, in failure, would have
// it fall back to an icon that nothing shows or takes away.
constexpr const char* kDroppedKey = "parlune-dropped";

GtkStatusIcon* tray_icon_fallback(AppIndicator* indicator) {
  if (g_object_get_data(G_OBJECT(indicator), kDroppedKey) != nullptr) return nullptr;
  GtkStatusIcon* icon = gtk_status_icon_new();
  show_indicator_title(indicator, icon);
  g_signal_connect(indicator, "notify::title", G_CALLBACK(+[](AppIndicator* a, GParamSpec*, GtkStatusIcon* i) {
                     show_indicator_title(a, i);
                   }),
                   icon);
  show_indicator_icon(indicator, icon);
  g_signal_connect_swapped(icon, "activate", G_CALLBACK(+[](AppIndicator* a) { pop_up_indicator_menu(a); }), indicator);
  g_signal_connect_swapped(icon, "popup-menu", G_CALLBACK(+[](AppIndicator* a) { pop_up_indicator_menu(a); }), indicator);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(+[](AppIndicator* a, GtkStatusIcon* i) {
                     show_indicator_icon(a, i);
                   }),
                   icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS,
                   G_CALLBACK(+[](AppIndicator* a, const gchar*, GtkStatusIcon* i) { show_indicator_status(a, i); }), icon);
  show_indicator_status(indicator, icon);
  return icon;
}

void tray_icon_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_data(indicator, icon);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

struct TrayIndicator {
  AppIndicator parent;
};
struct TrayIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(TrayIndicator, tray_indicator, APP_INDICATOR_TYPE)

void tray_indicator_class_init(TrayIndicatorClass* type) {
  type->parent_class.fallback = tray_icon_fallback;
  type->parent_class.unfallback = tray_icon_unfallback;
}
void tray_indicator_init(TrayIndicator*) {}

AppIndicator* new_indicator(const std::string& id) {
  return APP_INDICATOR(g_object_new(tray_indicator_get_type(), "id", id.c_str(), "category", "ApplicationStatus",
                                    "icon-name", "", nullptr));
}

// ---- the indicator ----

class IndicatorTray;

// The live items, for taking them all down before the process is replaced. Main thread only.
std::set<IndicatorTray*>& live_trays() {
  static std::set<IndicatorTray*> trays;
  return trays;
}

// The indicator asks for the session bus and starts watching the watcher's name at the same time. On a
// loaded machine the name's owner can be known first, and the indicator then has no connection to reach
// the watcher with: it logs a GLib critical and never registers, nor tries again. So the item checks
// that it registered once the watcher is there, and an item that did not within this time is made again.
constexpr guint kRegistrationLimitMs = 5000;
constexpr int kItemsRemade = 3;
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

class IndicatorTray final : public TrayBackend {
 public:
  IndicatorTray(const std::string& id, GDBusConnection* bus, std::function<void(const MenuEvent&)> on_menu_event)
      : id_(id), bus_(bus), on_menu_event_(std::move(on_menu_event)) {
    make_indicator();
    live_trays().insert(this);
  }

  ~IndicatorTray() override {
    live_trays().erase(this);
    *alive_ = false;
    stop_watching_registration();
    drop_indicator();
    if (menu_ != nullptr) g_object_unref(menu_);
    for (const auto& path : icon_files_) g_unlink(path.c_str());
  }

  // Hides the item and removes its icon files, as the destructor does, for a process about to be replaced.
  void take_down() {
    stop_watching_registration();
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    for (const auto& path : icon_files_) g_unlink(path.c_str());
    icon_files_.clear();
  }

  Result<void> start(const TrayOptions& options) {
    if (auto set = set_icon(options.icon); !set) return set;
    if (auto set = set_tooltip(options.tooltip); !set) return set;
    if (auto set = set_menu(options.menu); !set) return set;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    watch_registration();
    return {};
  }

  Result<void> set_menu(const Menu& menu) override {
    GtkWidget* built = gtk_menu_new();
    g_object_ref_sink(built);
    for (const MenuEntry& entry : menu.entries) gtk_menu_shell_append(GTK_MENU_SHELL(built), make_item(entry));
    gtk_widget_show_all(built);
    app_indicator_set_menu(indicator_, GTK_MENU(built));
    if (menu_ != nullptr) g_object_unref(menu_);
    menu_ = built;
    menu_model_ = menu;
    return {};
  }

  Result<void> set_icon(const Image& icon) override {
    auto path = write_icon_file(id_, icon);
    if (!path) return std::unexpected(path.error());
    icon_files_.insert(*path);
    icon_path_ = *path;
    app_indicator_set_icon_full(indicator_, path->c_str(), "");
    return {};
  }

  Result<void> set_icon_symbolic(bool) override { return {}; }

  Result<void> set_tooltip(const std::optional<std::string>& tooltip) override {
    // Without a title the indicator shows the program's name, as hosts do for an item without one.
    app_indicator_set_title(indicator_, tooltip ? tooltip->c_str() : nullptr);
    tooltip_ = tooltip;
    return {};
  }

 private:
  struct Activation {
    IndicatorTray* tray;
    std::string id;
  };

  void make_indicator() {
    indicator_ = new_indicator(id_);
    registered_ = false;
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                       static_cast<IndicatorTray*>(self)->on_connection_changed(connected);
                     }),
                     this);
  }

  // Disposed at once: a registration still under way would keep the indicator, and the object it
  // exported on the bus, alive past the unref.
  void drop_indicator() {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_set_data(G_OBJECT(indicator_), kDroppedKey, GINT_TO_POINTER(1));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_run_dispose(G_OBJECT(indicator_));
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }

  // A new indicator with everything the old one showed.
  void remake_indicator() {
    drop_indicator();
    make_indicator();
    app_indicator_set_icon_full(indicator_, icon_path_.c_str(), "");
    (void)set_tooltip(tooltip_);
    (void)set_menu(menu_model_);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  void watch_registration() {
    if (bus_ == nullptr || watcher_watch_ != 0) return;
    watcher_watch_ = g_bus_watch_name_on_connection(
        bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<IndicatorTray*>(self)->check_registration_later();
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<IndicatorTray*>(self)->stop_checking_registration();
        },
        this, nullptr);
  }

  void stop_watching_registration() {
    stop_checking_registration();
    if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
    watcher_watch_ = 0;
  }

  void check_registration_later() {
    stop_checking_registration();
    if (registered_) return;
    registration_check_ = g_timeout_add(kRegistrationLimitMs, &IndicatorTray::on_registration_due, this);
  }

  void stop_checking_registration() {
    if (registration_check_ != 0) g_source_remove(registration_check_);
    registration_check_ = 0;
  }

  void on_connection_changed(bool connected) {
    registered_ = connected;
    if (!connected) return;
    stop_checking_registration();
    items_remade_ = 0;
  }

  static gboolean on_registration_due(gpointer data) {
    auto* tray = static_cast<IndicatorTray*>(data);
    tray->registration_check_ = 0;
    if (tray->registered_) return G_SOURCE_REMOVE;
    if (tray->items_remade_ == kItemsRemade) {
      kTrayLog.failure("the tray item did not register with the status notifier watcher within {} ms, {} times; "
                       "it is left as it is",
                       kRegistrationLimitMs, kItemsRemade + 1);
      return G_SOURCE_REMOVE;
    }
    ++tray->items_remade_;
    kTrayLog.failure("the tray item did not register with the status notifier watcher within {} ms; making it again",
                     kRegistrationLimitMs);
    tray->remake_indicator();
    tray->check_registration_later();
    return G_SOURCE_REMOVE;
  }

  GtkWidget* make_item(const MenuEntry& entry) {
    const auto* item = std::get_if<MenuItem>(&entry);
    if (item == nullptr) return gtk_separator_menu_item_new();
    GtkWidget* widget = gtk_menu_item_new_with_label(item->text.c_str());
    gtk_widget_set_sensitive(widget, item->enabled);
    g_signal_connect_data(widget, "activate", G_CALLBACK(&IndicatorTray::activated), new Activation{this, item->id},
                          [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
    return widget;
  }

  // Handed on from the loop, not from inside the menu's own signal: the handler may replace the menu.
  static void activated(GtkMenuItem*, gpointer data) {
    const auto* activation = static_cast<const Activation*>(data);
    struct Pending {
      IndicatorTray* tray;
      std::shared_ptr<bool> alive;
      MenuEvent event;
    };
    auto* pending = new Pending{activation->tray, activation->tray->alive_, MenuEvent{activation->id}};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* pending = static_cast<Pending*>(p);
          if (*pending->alive) pending->tray->on_menu_event_(pending->event);
          return G_SOURCE_REMOVE;
        },
        pending, [](gpointer p) { delete static_cast<Pending*>(p); });
  }

  std::string id_;
  GDBusConnection* bus_;  // the process's session bus, or none
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::function<void(const MenuEvent&)> on_menu_event_;
  std::set<std::string> icon_files_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // What the item shows, for an indicator made again.
  std::string icon_path_;
  std::optional<std::string> tooltip_;
  Menu menu_model_;
  // Whether the item registered with the watcher, and the checks of it.
  bool registered_ = false;
  guint watcher_watch_ = 0;
  guint registration_check_ = 0;
  int items_remade_ = 0;
};

}  // namespace

void take_down_trays() {
  for (IndicatorTray* tray : live_trays()) tray->take_down();
}

// The indicator and its menu server each ask GLib for the session bus without waiting for it. Two such
// requests while the process's one connection is still being set up can end, on a loaded machine,
// with no connection and no error, and the indicator then never registers. Set up here,
// once and before either asks, the connection is already there for both. A failure is only logged:
// the indicator then falls back to a tray icon of its own.
GDBusConnection* connect_session_bus_once() {
  static GDBusConnection* bus = [] {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection == nullptr) {
      auto failed = glib_error("could not connect to the session bus", error);
      kTrayLog.failure("{}", failed.error().message);
    }
    return connection;
  }();
  return bus;  // held for the life of the process
}

Result<std::unique_ptr<TrayBackend>> make_tray(const TrayOptions& options, std::function<void(const MenuEvent&)> on_menu_event) {
  if (options.id.empty()) return fail("a tray needs an identifier");
  GDBusConnection* bus = connect_session_bus_once();
  auto tray = std::make_unique<IndicatorTray>(options.id, bus, std::move(on_menu_event));
  if (auto started = tray->start(options); !started) return std::unexpected(started.error());
  return std::unique_ptr<TrayBackend>(std::move(tray));
}

}  // namespace parlune::shell::gtk
