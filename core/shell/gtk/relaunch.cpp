// Starting the program's file again in place of this process, after an update replaced it.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "gtk_facilities.hpp"
#include "parlune/shell/log.hpp"
#include "parlune/shell/process.hpp"
#include "x11_util.hpp"

namespace parlune::shell::gtk {

namespace {

void destroy_windows() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
  g_list_free(windows);
}

// The grabs are this client's; the new process grabs the same chords as soon as it starts.
void release_key_grabs() {
  Display* display = x11::gdk_xdisplay();
  if (display == nullptr) return;
  XUngrabKey(display, AnyKey, AnyModifier, DefaultRootWindow(display));
  XFlush(display);
}

}  // namespace

Result<std::string> running_executable() {
  // Read before anything replaces the file: afterwards the link names the old file as deleted.
  static const Result<std::string> executable = []() -> Result<std::string> {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(fmt::format("cannot tell which file this program runs from: {}", error.message()));
    return path.string();
  }();
  return executable;
}

Result<void> relaunch(const std::string& executable) {
  // Checked while everything still stands: a file that cannot run leaves the program as it was.
  if (::access(executable.c_str(), X_OK) != 0)
    return fail(fmt::format("cannot run {}: {}", executable, std::strerror(errno)));
  std::vector<std::string> arguments = process_arguments();
  if (arguments.empty()) arguments.push_back(executable);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  take_down_trays();
  destroy_windows();
  release_key_grabs();
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(executable.c_str(), argv.data());
  // Nothing is left to go back to: the windows and the tray are gone.
  log::failure("failed to relaunch {}: {}", executable, std::strerror(errno));
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace parlune::shell::gtk
