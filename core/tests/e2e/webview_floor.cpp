// The least a web view costs on this platform: one GTK window holding one WebKit view with an empty
// page. It prints "loaded <wall-clock µs>" once the page has finished loading and then stays until it
// is ended, so that its memory can be read and set beside the application's.
//
// With `--key-to-paint X Y` it is the floor of a window shown at a key press instead: a 300 x 138
// window at (X, Y) whose view holds two lines of text, loaded hidden, shown by a press of F9 (grabbed
// on the root window) and hidden by the next one.

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kKeyPage =
    "<html><body style=\"margin:0;font:14px sans-serif;background:#fff;color:#0f0f0f\">"
    "<p style=\"margin:16px\">Rephrase the selection</p><p style=\"margin:16px\">Explain the selection</p>"
    "</body></html>";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The wall-clock time of the load, so that the reader's polling does not add to it.
  const gint64 micros = g_get_real_time();
  std::printf("loaded %" G_GINT64_FORMAT "\n", micros);
  std::fflush(stdout);
}

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
  GtkWidget* window = GTK_WIDGET(data);
  if (gtk_widget_get_visible(window))
    gtk_widget_hide(window);
  else
    gtk_widget_show_all(window);
  return GDK_FILTER_REMOVE;
}

void grab_key(GtkWidget* window) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const Window root = DefaultRootWindow(display);
  XGrabKey(display, XKeysymToKeycode(display, XK_F9), AnyModifier, root, True, GrabModeAsync, GrabModeAsync);
  gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, window);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool on_key = argc == 4 && std::strcmp(argv[1], "--key-to-paint") == 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "webview floor");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (on_key) {
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    // As a popup beside the user's text: the application in front keeps the focus and its selection.
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 138);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kKeyPage, nullptr);
    gtk_widget_show(view);
    grab_key(window);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window), 460, 400);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<html></html>", nullptr);
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
