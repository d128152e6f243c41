// The clipboard: offered through GTK's CLIPBOARD selection; read on an X connection of its own
// within a time and a size limit (selection_reader.hpp), since its owner is another program that may
// never answer; a read runs on the calling thread (the capture's, on the run-time), one at a time. A
// third connection on its own thread counts changes of the selection's owner through XFixes, so that
// a waiter wakes at the change whatever the main thread does. The PRIMARY selection beside it: read,
// written and cleared like CLIPBOARD. Ownership is taken on the main thread, and every text offered
// on either is handed out from the main loop, which counts each hand-out and wakes whoever waits for it.

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#include "gtk_facilities.hpp"
#include "selection_reader.hpp"
#include "x11_util.hpp"

#include <gtk/gtk.h>
#include <X11/extensions/Xfixes.h>

namespace parlune::shell::gtk {
namespace {

// A count bumped from any thread and read without a lock, which a waiter can wait on: it wakes at the
// change itself. The shell's own, beside the core's notice: the shell has no run-time of tasks, and
// these waits hold the calling thread (a worker of the capture or the paste), not a task.
class WaitableCount {
 public:
  std::uint64_t value() const { return count_.load(std::memory_order_acquire); }

  void bump() {
    {
      std::lock_guard lock(mutex_);
      count_.fetch_add(1, std::memory_order_acq_rel);
    }
    changed_.notify_all();
  }

  bool wait_for_change(std::uint64_t baseline, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return value() != baseline; });
  }

 private:
  std::atomic<std::uint64_t> count_{0};
  // Only for waiters.
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Watches the owner of CLIPBOARD on a connection of its own and counts every change, including the
// loss of the contents when their owner goes away.
class OwnerWatch {
 public:
  static Result<std::unique_ptr<OwnerWatch>> start(const char* display_name, Trace* trace) {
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
    auto watch = std::unique_ptr<OwnerWatch>(new OwnerWatch(display, event_base + XFixesSelectionNotify, trace));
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

  std::uint64_t count() const { return changes_.value(); }

  bool wait_for_change(std::uint64_t baseline, std::chrono::milliseconds limit) {
    return changes_.wait_for_change(baseline, limit);
  }

 private:
  OwnerWatch(Display* display, int notify_type, Trace* trace)
      : display_(display), notify_type_(notify_type), trace_(trace) {}

  void run() {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != notify_type_) continue;
        changes_.bump();
        if (trace_) trace_->line("clipboard", "", "owner changed");
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
    }
  }

  Display* display_;
  int notify_type_;
  Trace* trace_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  WaitableCount changes_;
};

// An owner that does not answer within this limit is taken to hold nothing: the capture's own wait.
constexpr std::chrono::milliseconds kReadLimit{500};
// The most a text read takes, and the most a saved clipboard keeps of all its formats together.
constexpr std::size_t kTextLimit = 16u << 20;
constexpr std::size_t kSaveLimit = 64u << 20;

// What a write offers until the next owner takes over; `served` counts its hand-outs. Either a text
// (with HTML beside it when `html` is not empty) or the formats of a saved clipboard as they were.
struct Offer {
  std::string html;
  std::string text;
  std::vector<ClipboardFormat> saved;
  WaitableCount* served;
};

enum TargetInfo : guint { kHtmlTarget = 1, kTextTarget = 2, kFirstSavedTarget = 16 };

std::string latin1_to_utf8(std::string_view latin1) {
  std::string utf8;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xc0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return utf8;
}

// The selection's text in the first text type its owner gives; `nothing` when it gives none.
Result<std::string> read_text_of(SelectionReader& reader, const char* selection, const char* nothing) {
  const Deadline deadline = std::chrono::steady_clock::now() + kReadLimit;
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
    auto read = reader.read(selection, target, deadline, kTextLimit);
    if (read) return read->type == "STRING" ? latin1_to_utf8(read->bytes) : std::move(read->bytes);
    if (read.error().kind != ErrorKind::Refused) return std::unexpected(read.error());
  }
  return fail(nothing);
}

// Targets that describe the selection or act on it, which an owner answers itself and GTK offers
// again for whatever we offer.
bool is_meta_target(std::string_view target) {
  for (std::string_view meta :
       {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"})
    if (target == meta) return true;
  return false;
}

// Every format CLIPBOARD offers, read one after another within one wait and one size limit; what
// does not fit, or is not given in time, is listed as lost.
Result<ClipboardContents> save_contents(SelectionReader& reader) {
  const Deadline deadline = std::chrono::steady_clock::now() + kReadLimit;
  auto targets = reader.targets("CLIPBOARD", deadline);
  if (!targets) return std::unexpected(targets.error());
  ClipboardContents contents;
  std::size_t left = kSaveLimit;
  bool too_slow = false;
  for (std::size_t i = 0; i < targets->size(); ++i) {
    const std::string& target = (*targets)[i];
    if (is_meta_target(target) || std::find(targets->begin(), targets->begin() + i, target) != targets->begin() + i)
      continue;
    if (too_slow) {
      contents.lost.push_back(fmt::format("{}: {}", target, kOwnerTooSlow));
      continue;
    }
    auto data = reader.read("CLIPBOARD", target, deadline, left);
    if (!data) {
      too_slow = data.error().kind == ErrorKind::TimedOut;
      contents.lost.push_back(fmt::format("{}: {}", target, data.error().message));
      continue;
    }
    left -= data->bytes.size();
    contents.formats.push_back(ClipboardFormat{target, std::move(data->type), std::move(data->bytes)});
  }
  return contents;
}

// Gives up the selection, taking it from another owner too, so that its contents are really gone
// (gtk_clipboard_clear alone only ends our own ownership).
void clear_selection(GtkClipboard* selection, GdkAtom name) {
  gtk_clipboard_clear(selection);
  gdk_selection_owner_set_for_display(gdk_display_get_default(), nullptr, name, GDK_CURRENT_TIME, TRUE);
}

class GtkClipboardFacility final : public Clipboard {
 public:
  GtkClipboardFacility(std::unique_ptr<OwnerWatch> watch, std::unique_ptr<SelectionReader> reader, Trace* trace)
      : trace_(trace),
        clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)),
        primary_(gtk_clipboard_get(GDK_SELECTION_PRIMARY)),
        watch_(std::move(watch)),
        reader_(std::move(reader)) {}

  Result<std::string> read_text() override {
    if (trace_) trace_->line("clipboard", "", "text asked");
    auto text = read([this] { return read_text_of(*reader_, "CLIPBOARD", "the clipboard holds no text"); });
    if (trace_) trace_->line("clipboard", "", text ? "text read" : "no text read");
    return text;
  }

  Result<void> write_text(std::string text) override { return write(clipboard_, "", std::move(text)); }

  Result<void> write_html(std::string_view html, std::string_view alt_text) override {
    return write(clipboard_, html, std::string(alt_text));
  }

  Result<void> clear() override {
    return main_.call<void>([this]() -> Result<void> {
      clear_selection(clipboard_, GDK_SELECTION_CLIPBOARD);
      return {};
    });
  }

  Result<ClipboardContents> save() override {
    return read([this] { return save_contents(*reader_); });
  }

  Result<void> restore(const ClipboardContents& contents) override {
    if (contents.formats.empty()) return clear();
    auto offer = std::make_unique<Offer>(Offer{"", "", contents.formats, &served_});
    return main_.call<void>([this, offer = std::move(offer)]() mutable -> Result<void> {
      return take_ownership(clipboard_, std::move(offer));
    });
  }

  std::uint64_t change_count() override { return watch_->count(); }

  bool wait_for_change(std::uint64_t baseline, std::chrono::milliseconds limit) override {
    return watch_->wait_for_change(baseline, limit);
  }

  Result<std::string> read_primary() override {
    return read([this] { return read_text_of(*reader_, "PRIMARY", "the selection holds no text"); });
  }

  Result<void> write_primary(std::string text) override { return write(primary_, "", std::move(text)); }

  Result<void> clear_primary() override {
    return main_.call<void>([this]() -> Result<void> {
      clear_selection(primary_, GDK_SELECTION_PRIMARY);
      return {};
    });
  }

  std::uint64_t served_count() override { return served_.value(); }

  bool wait_for_served(std::uint64_t baseline, std::chrono::milliseconds limit) override {
    return served_.wait_for_change(baseline, limit);
  }

 private:
  // The reader's connection serves one read at a time, on whichever thread asks.
  template <class Read>
  std::invoke_result_t<Read> read(Read&& read_now) {
    std::lock_guard lock(reading_);
    return read_now();
  }

  Result<void> write(GtkClipboard* selection, std::string_view html, std::string text) {
    auto offer = std::make_unique<Offer>(Offer{std::string(html), std::move(text), {}, &served_});
    return main_.call<void>([selection, offer = std::move(offer)]() mutable -> Result<void> {
      return take_ownership(selection, std::move(offer));
    });
  }

  static Result<void> take_ownership(GtkClipboard* selection, std::unique_ptr<Offer> offer) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    for (std::size_t i = 0; i < offer->saved.size(); ++i)
      gtk_target_list_add(list, gdk_atom_intern(offer->saved[i].target.c_str(), FALSE), 0,
                          kFirstSavedTarget + static_cast<guint>(i));
    if (offer->saved.empty()) {
      if (!offer->html.empty()) gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kHtmlTarget);
      gtk_target_list_add_text_targets(list, kTextTarget);
    }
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
    offer->served->bump();
    if (info >= kFirstSavedTarget) {
      const ClipboardFormat& format = offer->saved.at(info - kFirstSavedTarget);
      const std::string& type = format.type.empty() ? format.target : format.type;
      gtk_selection_data_set(data, gdk_atom_intern(type.c_str(), FALSE), 8,
                             reinterpret_cast<const guchar*>(format.data.data()), static_cast<gint>(format.data.size()));
    } else if (info == kHtmlTarget) {
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                             reinterpret_cast<const guchar*>(offer->html.data()), static_cast<gint>(offer->html.size()));
    } else {
      gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
    }
  }

  static void release(GtkClipboard*, gpointer owner) { delete static_cast<Offer*>(owner); }

  Trace* trace_;
  GtkClipboard* clipboard_;
  GtkClipboard* primary_;
  std::unique_ptr<OwnerWatch> watch_;
  std::unique_ptr<SelectionReader> reader_;
  std::mutex reading_;
  x11::MainThreadCaller main_;
  WaitableCount served_;
};

}  // namespace

Result<std::shared_ptr<Clipboard>> make_clipboard(Trace* trace) {
  Display* display = x11::gdk_xdisplay();
  if (display == nullptr) return fail("the clipboard needs an X11 display");
  auto watch = OwnerWatch::start(DisplayString(display), trace);
  if (!watch) return std::unexpected(watch.error());
  auto reader = SelectionReader::open(DisplayString(display));
  if (!reader) return std::unexpected(reader.error());
  return std::make_shared<GtkClipboardFacility>(std::move(*watch), std::move(*reader), trace);
}

}  // namespace parlune::shell::gtk
