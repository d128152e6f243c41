// The clipboard: GTK's CLIPBOARD selection for the contents; a second X connection on its own thread
// counts changes of the selection's owner through XFixes, so that the count advances while the main
// thread is busy (the capture waits for it there with the main loop stopped).

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "gtk_facilities.hpp"
#include "x11_util.hpp"

#include <gtk/gtk.h>
#include <X11/extensions/Xfixes.h>

namespace parlune::shell::gtk {
namespace {

// Watches the owner of CLIPBOARD on a connection of its own and counts every change, including the
// loss of the contents when their owner goes away.
class OwnerWatch {
 public:
  static Result<std::unique_ptr<OwnerWatch>> start(const char* display_name) {
    Display* display = XOpenDisplay(display_name);
    if (display == nullptr) return fail(fmt::format("could not open the X display {}", display_name));
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(display, &event_base, &error_base)) {
      XCloseDisplay(display);
      return fail("the X display has no XFixes extension");
    }
    XFixesSelectSelectionInput(display, DefaultRootWindow(display), x11::atom(display, "CLIPBOARD"),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // Once the server has the request, no change after this point can be missed.
    XSync(display, False);
    auto watch = std::unique_ptr<OwnerWatch>(new OwnerWatch(display, event_base + XFixesSelectionNotify));
    if (pipe(watch->wake_) != 0) return fail(fmt::format("could not create a pipe: {}", std::strerror(errno)));
    watch->thread_ = std::thread([w = watch.get()] { w->run(); });
    return watch;
  }

  ~OwnerWatch() {
    if (thread_.joinable()) {
      char byte = 0;
      (void)!write(wake_[1], &byte, 1);
      thread_.join();
    }
    for (int fd : wake_)
      if (fd >= 0) close(fd);
    XCloseDisplay(display_);
  }

  std::uint64_t count() const { return count_.load(std::memory_order_acquire); }

 private:
  OwnerWatch(Display* display, int notify_type) : display_(display), notify_type_(notify_type) {}

  void run() {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == notify_type_) count_.fetch_add(1, std::memory_order_acq_rel);
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
    }
  }

  Display* display_;
  int notify_type_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<std::uint64_t> count_{0};
};

// What a write_html offers until the next owner takes over.
struct HtmlOffer {
  std::string html;
  std::string text;
};

enum TargetInfo : guint { kHtmlTarget = 1, kTextTarget = 2 };

class GtkClipboardFacility final : public Clipboard {
 public:
  explicit GtkClipboardFacility(std::unique_ptr<OwnerWatch> watch)
      : clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)), watch_(std::move(watch)) {}

  Result<std::string> read_text() override {
    return main_.call<std::string>([this]() -> Result<std::string> {
      gchar* text = gtk_clipboard_wait_for_text(clipboard_);
      if (text == nullptr) return fail("the clipboard holds no text");
      std::string copy(text);
      g_free(text);
      return copy;
    });
  }

  Result<void> write_text(std::string_view text) override {
    return main_.call<void>([this, copy = std::string(text)]() -> Result<void> {
      gtk_clipboard_set_text(clipboard_, copy.data(), static_cast<gint>(copy.size()));
      return {};
    });
  }

  Result<void> write_html(std::string_view html, std::string_view alt_text) override {
    auto offer = std::make_unique<HtmlOffer>(HtmlOffer{std::string(html), std::string(alt_text)});
    return main_.call<void>([this, offer = std::move(offer)]() mutable -> Result<void> { return offer_html(std::move(offer)); });
  }

  Result<void> clear() override {
    return main_.call<void>([this]() -> Result<void> {
      gtk_clipboard_clear(clipboard_);
      // gtk_clipboard_clear only gives up our own ownership; when another client owns the selection,
      // it has to be taken from it so that the contents are really gone.
      gdk_selection_owner_set_for_display(gdk_display_get_default(), nullptr, GDK_SELECTION_CLIPBOARD,
                                          GDK_CURRENT_TIME, TRUE);
      return {};
    });
  }

  std::uint64_t change_count() override { return watch_->count(); }

 private:
  Result<void> offer_html(std::unique_ptr<HtmlOffer> offer) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kHtmlTarget);
    gtk_target_list_add_text_targets(list, kTextTarget);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    HtmlOffer* held = offer.release();
    gboolean taken = gtk_clipboard_set_with_data(clipboard_, targets, static_cast<guint>(count), &provide, &release, held);
    gtk_target_table_free(targets, count);
    if (!taken) {
      delete held;
      return fail("could not take ownership of the clipboard");
    }
    return {};
  }

  static void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
    const auto* offer = static_cast<const HtmlOffer*>(owner);
    if (info == kHtmlTarget) {
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                             reinterpret_cast<const guchar*>(offer->html.data()), static_cast<gint>(offer->html.size()));
    } else {
      gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
    }
  }

  static void release(GtkClipboard*, gpointer owner) { delete static_cast<HtmlOffer*>(owner); }

  GtkClipboard* clipboard_;
  std::unique_ptr<OwnerWatch> watch_;
  x11::MainThreadCaller main_;
};

}  // namespace

Result<std::shared_ptr<Clipboard>> make_clipboard() {
  Display* display = x11::gdk_xdisplay();
  if (display == nullptr) return fail("the clipboard needs an X11 display");
  auto watch = OwnerWatch::start(DisplayString(display));
  if (!watch) return std::unexpected(watch.error());
  return std::make_shared<GtkClipboardFacility>(std::move(*watch));
}

}  // namespace parlune::shell::gtk
