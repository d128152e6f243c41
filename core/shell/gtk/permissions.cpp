// Permissions: X11 has no per-application gate on synthetic input, so the process counts as trusted
// exactly when it can post input at all: an X11 display is open and offers the XTest extension. A
// Wayland-only session cannot, and nothing can be requested there. Neither changes while the
// application runs: it never closes GDK's display, a server's extensions stay as they are for the
// connection, and GDK ends the process when the connection is lost.

#include "gtk_facilities.hpp"
#include "x11_util.hpp"

#include <X11/extensions/XTest.h>

namespace parlune::shell::gtk {
namespace {

bool display_has_xtest() {
  Display* display = x11::gdk_xdisplay();
  if (display == nullptr) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
}

class X11Permissions final : public Permissions {
 public:
  // GDK's connection belongs to the main thread: a call from elsewhere waits for it there, and no
  // answer counts as not trusted.
  bool accessibility_trusted() override {
    return main_.call<bool>([]() -> Result<bool> { return display_has_xtest(); }).value_or(false);
  }
  bool request_accessibility() override { return accessibility_trusted(); }
  bool can_change() const override { return false; }

 private:
  x11::MainThreadCaller main_;
};

}  // namespace

Result<std::shared_ptr<Permissions>> make_permissions() { return std::make_shared<X11Permissions>(); }

}  // namespace parlune::shell::gtk
