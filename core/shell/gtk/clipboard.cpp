// The clipboard: GTK's CLIPBOARD selection for the contents; a second X connection on its own thread
// counts changes of the selection's owner through XFixes, so that the count advances while the main
// thread is busy (the capture waits for it there with the main loop stopped). The PRIMARY selection
// beside it: read with a time limit, written and cleared like CLIPBOARD. Every text offered on either
// is handed out from the main loop, which counts each hand-out.

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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

// An owner that does not answer within this limit is taken to hold nothing.
constexpr std::chrono::milliseconds kPrimaryReadLimit{500};

// What a write offers until the next owner takes over; `served` counts its hand-outs.
struct Offer {
  std::string html;  // empty: text only
  std::string text;
  std::atomic<std::uint64_t>* served;
};

enum TargetInfo : guint { kHtmlTarget = 1, kTextTarget = 2 };

// Asks the selection's owner for its text through the main loop, iterating it until the answer or
// `limit`, so that an owner that never answers holds up neither the caller nor the loop for long.
Result<std::string> read_text_within(GtkClipboard* selection, std::chrono::milliseconds limit) {
  struct Read {
    bool done = false;
    std::optional<std::string> text;
  };
  auto read = std::make_shared<Read>();
  gtk_clipboard_request_text(
      selection,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<std::shared_ptr<Read>> held(static_cast<std::shared_ptr<Read>*>(data));
        (*held)->done = true;
        if (text != nullptr) (*held)->text = text;
      },
      new std::shared_ptr<Read>(read));
  bool expired = false;
  guint timer = g_timeout_add(static_cast<guint>(limit.count()), [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  while (!read->done && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  if (!read->done) return fail("the selection's owner did not answer in time");
  if (!read->text) return fail("the selection holds no text");
  return std::move(*read->text);
}

// Gives up the selection, taking it from another owner too, so that its contents are really gone
// (gtk_clipboard_clear alone only ends our own ownership).
void clear_selection(GtkClipboard* selection, GdkAtom name) {
  gtk_clipboard_clear(selection);
  gdk_selection_owner_set_for_display(gdk_display_get_default(), nullptr, name, GDK_CURRENT_TIME, TRUE);
}

class GtkClipboardFacility final : public Clipboard {
 public:
  explicit GtkClipboardFacility(std::unique_ptr<OwnerWatch> watch)
      : clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)),
        primary_(gtk_clipboard_get(GDK_SELECTION_PRIMARY)),
        watch_(std::move(watch)) {}

  Result<std::string> read_text() override {
    return main_.call<std::string>([this]() -> Result<std::string> {
      gchar* text = gtk_clipboard_wait_for_text(clipboard_);
      if (text == nullptr) return fail("the clipboard holds no text");
      std::string copy(text);
      g_free(text);
      return copy;
    });
  }

  Result<void> write_text(std::string_view text) override { return write(clipboard_, "", text); }

  Result<void> write_html(std::string_view html, std::string_view alt_text) override {
    return write(clipboard_, html, alt_text);
  }

  Result<void> clear() override {
    return main_.call<void>([this]() -> Result<void> {
      clear_selection(clipboard_, GDK_SELECTION_CLIPBOARD);
      return {};
    });
  }

  std::uint64_t change_count() override { return watch_->count(); }

  Result<std::string> read_primary() override {
    return main_.call<std::string>([this] { return read_text_within(primary_, kPrimaryReadLimit); });
  }

  Result<void> write_primary(std::string_view text) override { return write(primary_, "", text); }

  Result<void> clear_primary() override {
    return main_.call<void>([this]() -> Result<void> {
      clear_selection(primary_, GDK_SELECTION_PRIMARY);
      return {};
    });
  }

  std::uint64_t served_count() override { return served_.load(std::memory_order_acquire); }

 private:
  Result<void> write(GtkClipboard* selection, std::string_view html, std::string_view text) {
    auto offer = std::make_unique<Offer>(Offer{std::string(html), std::string(text), &served_});
    return main_.call<void>([selection, offer = std::move(offer)]() mutable -> Result<void> {
      return take_ownership(selection, std::move(offer));
    });
  }

  static Result<void> take_ownership(GtkClipboard* selection, std::unique_ptr<Offer> offer) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    if (!offer->html.empty()) gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kHtmlTarget);
    gtk_target_list_add_text_targets(list, kTextTarget);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    Offer* held = offer.release();
    gboolean taken = gtk_clipboard_set_with_data(selection, targets, static_cast<guint>(count), &provide, &release, held);
    gtk_target_table_free(targets, count);
    if (!taken) {
      delete held;
      return fail("could not take ownership of the selection");
    }
    return {};
  }

  static void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
    const auto* offer = static_cast<const Offer*>(owner);
    offer->served->fetch_add(1, std::memory_order_acq_rel);
    if (info == kHtmlTarget) {
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                             reinterpret_cast<const guchar*>(offer->html.data()), static_cast<gint>(offer->html.size()));
    } else {
      gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
    }
  }

  static void release(GtkClipboard*, gpointer owner) { delete static_cast<Offer*>(owner); }

  GtkClipboard* clipboard_;
  GtkClipboard* primary_;
  std::unique_ptr<OwnerWatch> watch_;
  x11::MainThreadCaller main_;
  std::atomic<std::uint64_t> served_{0};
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
