// The status-bar item: an app indicator (StatusNotifierItem with its menu over D-Bus). Where no
// StatusNotifier host runs, libayatana falls back by itself to an XEmbed tray icon.
//
// What the indicator cannot express is accepted and left aside: a "template" icon has no meaning
// here, the tooltip is the indicator's title (what hosts show on hover), and hosts open the menu on
// a left click by themselves, so menu_on_left_click needs nothing.

#include <fmt/format.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "glib_error.hpp"
#include "gtk_facilities.hpp"

namespace parlune::shell::gtk {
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

class IndicatorTray final : public TrayBackend {
 public:
  IndicatorTray(const std::string& id, std::function<void(const MenuEvent&)> on_menu_event)
      : id_(id),
        indicator_(app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)),
        on_menu_event_(std::move(on_menu_event)) {}

  ~IndicatorTray() override {
    *alive_ = false;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    if (menu_ != nullptr) g_object_unref(menu_);
    for (const auto& path : icon_files_) g_unlink(path.c_str());
  }

  Result<void> start(const TrayOptions& options) {
    if (auto set = set_icon(options.icon); !set) return set;
    if (auto set = set_tooltip(options.tooltip); !set) return set;
    if (auto set = set_menu(options.menu); !set) return set;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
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
    return {};
  }

  Result<void> set_icon(const Image& icon) override {
    auto path = write_icon_file(id_, icon);
    if (!path) return std::unexpected(path.error());
    icon_files_.insert(*path);
    app_indicator_set_icon_full(indicator_, path->c_str(), "");
    return {};
  }

  Result<void> set_icon_as_template(bool) override { return {}; }

  Result<void> set_tooltip(const std::optional<std::string>& tooltip) override {
    // Without a title the indicator shows the program's name, as hosts do for an item without one.
    app_indicator_set_title(indicator_, tooltip ? tooltip->c_str() : nullptr);
    return {};
  }

 private:
  struct Activation {
    IndicatorTray* tray;
    std::string id;
  };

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
  AppIndicator* indicator_;
  GtkWidget* menu_ = nullptr;
  std::function<void(const MenuEvent&)> on_menu_event_;
  std::set<std::string> icon_files_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

Result<std::unique_ptr<TrayBackend>> make_tray(const TrayOptions& options, std::function<void(const MenuEvent&)> on_menu_event) {
  if (options.id.empty()) return fail("a tray needs an identifier");
  auto tray = std::make_unique<IndicatorTray>(options.id, std::move(on_menu_event));
  if (auto started = tray->start(options); !started) return std::unexpected(started.error());
  return std::unique_ptr<TrayBackend>(std::move(tray));
}

}  // namespace parlune::shell::gtk
