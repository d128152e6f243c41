#include "painted_reveal.hpp"

#include "parlune/shell/log.hpp"

// X11's headers define macros (None, Bool, Status) that clash with other headers: they come last.
#include <X11/Xlib.h>

namespace parlune::shell::gtk {

namespace {

// A page that does not answer (still loading, or its web process gone) is shown as it is after this.
constexpr guint kPaintLimitMs = 1500;

// Runs after the scripts sent before it, so the page's new state is in its document. The first frame
// paints it; the second begins only once the first has gone to the window, whose next draw shows it.
constexpr const char* kTwoFrames =
    "return new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(() => painted(true))));";

// The page's answer belongs to the reveal that asked for it only while that reveal is not cancelled.
struct Asked {
  PaintedReveal* reveal;
  GCancellable* cancellable;
};

}  // namespace

void PaintedReveal::begin() {
  // A window being primed is mapped already; what its page painted was asked before this showing.
  if (asked_) stop_asking();
  stop_drawing_on_exposure();
  priming_ = false;
  map_unseen();
}

// The first frames a page paints, once it is loaded, take far longer than the later ones (a loaded
// machine needs a second or more), and before them its view shows nothing at all: they are painted
// unseen, long before the first showing.
void PaintedReveal::prime() {
  if (asked_ || gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  priming_ = true;
  map_unseen();
}

// A window whose shape is empty is mapped, so that its page paints, but shows nothing and takes no
// input; an unset shape is the whole window.
static void set_unseen(GtkWidget* window, bool unseen) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  cairo_region_t* empty = unseen ? cairo_region_create() : nullptr;
  gdk_window_shape_combine_region(gdk_window, empty, 0, 0);
  gdk_window_input_shape_combine_region(gdk_window, empty, 0, 0);
  if (empty) cairo_region_destroy(empty);
}

void PaintedReveal::map_unseen() {
  asked_ = g_cancellable_new();
  gtk_widget_realize(GTK_WIDGET(window_));
  set_unseen(GTK_WIDGET(window_), true);
  gtk_widget_show(GTK_WIDGET(window_));
  auto* asked = new Asked{this, G_CANCELLABLE(g_object_ref(asked_))};
  webkit_web_view_call_async_javascript_function(view_, kTwoFrames, -1, nullptr, nullptr, nullptr, asked_,
                                                 on_painted, asked);
  time_out_ = g_timeout_add(kPaintLimitMs, on_time_out, this);
}

void PaintedReveal::cancel() {
  stop_drawing_on_exposure();
  if (!asked_) return;
  stop_asking();
  priming_ = false;
  set_unseen(GTK_WIDGET(window_), false);
}

// An answer that still comes is no longer this reveal's.
void PaintedReveal::stop_asking() {
  g_cancellable_cancel(asked_);
  g_clear_object(&asked_);
  if (time_out_) g_source_remove(time_out_);
  time_out_ = 0;
}

// The page's frame is in the view now. A compositing manager puts on screen what the window holds once
// its shape comes back, so that is drawn first, at once rather than at the frame clock's next tick. A
// primed window draws before it is hidden again, as a shown one would.
void PaintedReveal::show_painted() {
  GtkWidget* window = GTK_WIDGET(window_);
  if (priming_ || gdk_screen_is_composited(gtk_widget_get_screen(window))) draw_now(window);
  finish();
}

// GTK offers no other way to paint outside the frame clock's tick than the one it deprecated.
void PaintedReveal::draw_now(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !gtk_widget_get_mapped(window)) return;
  gdk_window_invalidate_rect(gdk_window, nullptr, TRUE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_updates(gdk_window, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// What the window shows once its shape is back is drawn when the X server exposes it: only then does a
// window manager that gave its frame the window's empty shape (openbox does) let the window's drawing
// through. GTK would draw that exposure at its frame clock's next tick, up to a frame after the
// window's last paint; it is drawn at once instead.
void PaintedReveal::draw_on_exposure() {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!window) return;
  exposed_ = GDK_WINDOW(g_object_ref(window));
  gdk_window_add_filter(exposed_, on_window_event, this);
}

void PaintedReveal::stop_drawing_on_exposure() {
  if (expose_draw_) g_source_remove(expose_draw_);
  expose_draw_ = 0;
  if (!exposed_) return;
  gdk_window_remove_filter(exposed_, on_window_event, this);
  g_clear_object(&exposed_);
}

// GDK takes the exposure in after its filters: the draw comes once it has, before other events.
GdkFilterReturn PaintedReveal::on_window_event(GdkXEvent* native, GdkEvent*, gpointer self) {
  auto* reveal = static_cast<PaintedReveal*>(self);
  if (static_cast<XEvent*>(native)->type == Expose && !reveal->expose_draw_)
    reveal->expose_draw_ = g_idle_add_full(G_PRIORITY_HIGH, on_exposed, reveal, nullptr);
  return GDK_FILTER_CONTINUE;
}

gboolean PaintedReveal::on_exposed(gpointer self) {
  auto* reveal = static_cast<PaintedReveal*>(self);
  reveal->expose_draw_ = 0;
  reveal->stop_drawing_on_exposure();
  draw_now(GTK_WIDGET(reveal->window_));
  return G_SOURCE_REMOVE;
}

void PaintedReveal::on_painted(GObject* view, GAsyncResult* result, gpointer data) {
  auto* asked = static_cast<Asked*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  const bool current = !g_cancellable_is_cancelled(asked->cancellable);
  if (current) {
    if (error) log::failure("page {} did not report its frame: {}", asked->reveal->label_, error->message);
    if (error)
      asked->reveal->finish();
    else
      asked->reveal->show_painted();
  }
  if (error) g_error_free(error);
  g_object_unref(asked->cancellable);
  delete asked;
}

gboolean PaintedReveal::on_time_out(gpointer self) {
  auto* reveal = static_cast<PaintedReveal*>(self);
  reveal->time_out_ = 0;
  if (!reveal->priming_)
    log::failure("page {} painted nothing within {} ms: its window is shown as it is", reveal->label_,
               kPaintLimitMs);
  reveal->finish();
  return G_SOURCE_REMOVE;
}

void PaintedReveal::finish() {
  if (!asked_) return;
  stop_asking();
  if (priming_) gtk_widget_hide(GTK_WIDGET(window_));
  set_unseen(GTK_WIDGET(window_), false);
  if (!priming_) draw_on_exposure();
  if (trace_) trace_->line(priming_ ? "primed" : "revealed", label_);
  priming_ = false;
}

}  // namespace parlune::shell::gtk
