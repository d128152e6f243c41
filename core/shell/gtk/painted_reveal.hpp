#pragma once
// Showing a web-view window only once its page has painted what it was last sent. A hidden WebKit view
// paints nothing, so a window mapped where it belongs first shows the frame its page painted before
// it was hidden (or a blank one, before the page's first frame), and the page's new state only a
// frame or two later. A window shown through a PaintedReveal is mapped where it belongs with an empty
// shape instead: its page paints, but nothing of it shows or takes input. The shape is given back once
// the page reports a frame drawn after everything sent to it before the show (under a compositing
// manager, once the window has drawn that frame too), and the window draws as soon as the X server
// exposes it. (Mapping it off screen would not do: window managers move such a window back on screen.)
// Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "trace.hpp"

namespace parlune::shell::gtk {

class PaintedReveal {
 public:
  PaintedReveal(GtkWindow* window, WebKitWebView* view, std::string label, Trace* trace)
      : window_(window), view_(view), label_(std::move(label)), trace_(trace) {}
  ~PaintedReveal() { cancel(); }
  PaintedReveal(const PaintedReveal&) = delete;
  PaintedReveal& operator=(const PaintedReveal&) = delete;

  // Maps the hidden window unseen and shows it once its page has painted.
  void begin();
  // Has the loaded page of the hidden window paint unseen once, then hides the window again.
  void prime();
  // Whether the window is mapped for prime(): a show then takes it over with begin().
  bool priming() const { return priming_; }
  // Forgets a reveal under way and gives the window its shape back; the caller hides it.
  void cancel();

 private:
  static void on_painted(GObject* view, GAsyncResult* result, gpointer asked);
  static gboolean on_time_out(gpointer self);
  void map_unseen();
  void show_painted();
  static void draw_now(GtkWidget* window);
  void draw_on_exposure();
  void stop_drawing_on_exposure();
  static GdkFilterReturn on_window_event(GdkXEvent* event, GdkEvent*, gpointer self);
  static gboolean on_exposed(gpointer self);
  void finish();
  void stop_asking();

  GtkWindow* window_;
  WebKitWebView* view_;
  std::string label_;
  Trace* trace_;
  GCancellable* asked_ = nullptr;  // the page's answer under way, or null
  guint time_out_ = 0;
  bool priming_ = false;
  GdkWindow* exposed_ = nullptr;  // the window whose exposure is drawn at once, while awaited
  guint expose_draw_ = 0;
};

}  // namespace parlune::shell::gtk
