// Permissions: X11 has no per-application gate on synthetic input, so the process counts as trusted
// exactly when it can post input at all: an X11 display is open and offers the XTest extension. A
// Wayland-only session cannot, and nothing can be requested there.

#include "gtk_facilities.hpp"
#include "x11_util.hpp"

#include <X11/extensions/XTest.h>

namespace parlune::shell::gtk {
namespace {

class X11Permissions final : public Permissions {
 public:
  // The answer cannot change while the process runs, so it is found once; that also makes the checks
  // safe from any thread.
  explicit X11Permissions(bool trusted) : trusted_(trusted) {}

  bool accessibility_trusted() override { return trusted_; }
  bool request_accessibility() override { return trusted_; }

 private:
  const bool trusted_;
};

bool display_has_xtest() {
  Display* display = x11::gdk_xdisplay();
  if (display == nullptr) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
}

}  // namespace

Result<std::shared_ptr<Permissions>> make_permissions() {
  return std::make_shared<X11Permissions>(display_has_xtest());
}

}  // namespace parlune::shell::gtk
