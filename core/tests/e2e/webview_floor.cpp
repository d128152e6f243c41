// The least a web view costs on this platform: one GTK window holding one WebKit view with an empty
// page. It prints "loaded <wall-clock µs>" once the page has finished loading and then stays until it
// is ended, so that its memory can be read and set beside the application's.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The wall-clock time of the load, so that the reader's polling does not add to it.
  const gint64 micros = g_get_real_time();
  std::printf("loaded %" G_GINT64_FORMAT "\n", micros);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "webview floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 460, 400);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<html></html>", nullptr);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
