// The X display's pieces of the end-to-end driver, apart so that a program that only starts children
// and reads their files links no X library.

#include "desktop.hpp"

#include <fmt/format.h>

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

namespace parlune::e2e {

// Width and height first, then the origin: "740x540 at (590, 270)".
std::string to_string(const Geometry& g) { return fmt::format("{}x{} at ({}, {})", g.width, g.height, g.x, g.y); }

namespace {

// Windows can go away between two requests; such errors are answers here, not reasons to stop.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Reads up to 4096 32-bit items of property `name` of the given type; a missing property, a failed
// request or a format other than 32 gives an empty list.
std::vector<unsigned long> property_values(Display* display, ::Window window, const char* name, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type, &actual_type,
                         &format, &count, &remaining, &data) == Success &&
      data != nullptr) {
    // Xlib hands 32-bit property items to the client as C longs, which is why the data is read as
    // unsigned long and not as 32-bit integers.
    if (format == 32) {
      auto* longs = reinterpret_cast<unsigned long*>(data);
      values.assign(longs, longs + count);
    }
    XFree(data);
  }
  return values;
}

// The first value of _NET_WM_PID, the process id a client announces for its window; none when the
// window sets none.
std::optional<pid_t> window_pid(Display* display, ::Window window) {
  auto pid = property_values(display, window, "_NET_WM_PID", XA_CARDINAL);
  if (pid.empty()) return std::nullopt;
  return static_cast<pid_t>(pid.front());
}

}  // namespace

// Connects to the display named by DISPLAY; XTest is required because chord, click, move_pointer
// and type_text send all input through it.
std::expected<XSession, std::string> XSession::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected("no X display");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return std::unexpected("the X display has no XTest");
  }
  // The handler is global to Xlib in this process: from here on X errors on any connection are
  // ignored instead of ending the program, and failed requests show only in their return values.
  XSetErrorHandler(&ignore_x_error);
  return XSession(display);
}

// The moved-from session keeps a null display, so its destructor closes nothing.
XSession::XSession(XSession&& other) noexcept : display_(other.display_) { other.display_ = nullptr; }

XSession::~XSession() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// All keys go down in the given order and come up in the reverse, as a person holding Control_L
// and Shift_L while pressing u would.
void XSession::chord(const std::vector<std::string>& keysyms) {
  std::vector<KeyCode> codes;
  for (const auto& name : keysyms) codes.push_back(XKeysymToKeycode(display_, XStringToKeysym(name.c_str())));
  for (KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(display_, *code, False, CurrentTime);
  // Waits until the server has handled the fake events, so the caller's next step happens after
  // them.
  XSync(display_, False);
}

void XSession::move_pointer(int x, int y) {
  // Screen -1 means the screen the pointer is on; x and y are absolute.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

// Press and release follow each other at once, where the pointer already is.
void XSession::click(unsigned button) {
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XSync(display_, False);
}

// Looks only at the root's direct children, where toolkits place popup menus and tooltips; a
// failed tree query counts as none.
std::size_t XSession::shown_popups() {
  ::Window root_return = None;
  ::Window parent = None;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return 0;
  std::size_t shown = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.override_redirect &&
        attributes.map_state == IsViewable)
      ++shown;
  }
  if (children) XFree(children);
  return shown;
}

bool XSession::composited() {
  // The per-screen selection of the EWMH compositing convention, "_NET_WM_CM_S0" for screen 0; a
  // compositor holds it while it runs.
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
  return XGetSelectionOwner(display_, XInternAtom(display_, name.c_str(), False)) != None;
}

void XSession::type_text(std::string_view text) {
  const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  for (char c : text) {
    // Latin-1 keysyms are the characters' own codes.
    const KeySym keysym = static_cast<unsigned char>(c);
    // A keycode of 0 means no key of the layout produces the character, and it is skipped.
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0) continue;
    // A character needs Shift when its key's first keysym differs from it: 'A' (0x41) sits on the
    // key whose first keysym is 'a' (0x61), so Shift is held around that key.
    const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != keysym;
    if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    XSync(display_, False);
  }
}

void XSession::hold_clipboard_without_answering() {
  ::Window owner = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  // The 1x1 window is never mapped; ownership lasts until another client takes it or this
  // connection closes.
  XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), owner, CurrentTime);
  XSync(display_, False);
}

// Reads the area from the root window and compares every pixel with the top-left one, stopping at
// the first that differs; an area the server refuses gives no image and so false.
bool XSession::area_drawn(Geometry area) {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, unsigned(area.width),
                            unsigned(area.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long background = XGetPixel(image, 0, 0);
  bool drawn = false;
  for (int y = 0; y < area.height && !drawn; ++y)
    for (int x = 0; x < area.width && !drawn; ++x) drawn = XGetPixel(image, x, y) != background;
  XDestroyImage(image);
  return drawn;
}

std::optional<pid_t> XSession::active_window_pid() {
  auto active = property_values(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // None means no window is active.
  if (active.empty() || active.front() == None) return std::nullopt;
  return window_pid(display_, active.front());
}

// Asks the server, through the X-Resource extension, which process the owning client is, instead
// of trusting a property the client set itself.
std::optional<pid_t> XSession::primary_owner_pid() {
  const ::Window owner = XGetSelectionOwner(display_, XA_PRIMARY);
  if (owner == None) return std::nullopt;
  XResClientIdSpec asked{owner, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  std::optional<pid_t> pid;
  if (XResQueryClientIds(display_, 1, &asked, &count, &values) == Success && count > 0) {
    const pid_t answered = XResGetClientPid(&values[0]);
    // A pid the server cannot tell comes back as zero or less and is treated as none.
    if (answered > 0) pid = answered;
  }
  // The id list is freed whenever the server returned one, whatever its count.
  if (values != nullptr) XResClientIdsDestroy(count, values);
  return pid;
}

// The rectangles of a window's shape of this kind (the whole window for one that has none set).
static std::vector<XRectangle> shape_of(Display* display, ::Window window, int kind) {
  int count = 0, ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, kind, &count, &ordering);
  // A failed query returns null and so no rectangles, which shaped_empty then counts as empty.
  std::vector<XRectangle> shape(rectangles, rectangles + (rectangles ? count : 0));
  if (rectangles) XFree(rectangles);
  return shape;
}

// A window whose shape holds no rectangle is mapped but shows nothing: how a page paints unseen.
static bool shaped_empty(Display* display, ::Window window, int kind) { return shape_of(display, window, kind).empty(); }

// The window manager copies a client's shape onto the frame it puts around it when it hears of the
// change, which on a loaded machine is a while after the client changed it. Until then the frame still
// has the empty shape, and shows nothing of the window: the pointer and its clicks go to what lies
// beneath. So a window is shown when it and each window that holds it have their shapes.
static bool shown_with_its_frame(Display* display, ::Window window) {
  // Walks from the window up through each parent until the root; every window on the way needs a
  // bounding and an input shape with at least one rectangle.
  const ::Window root = DefaultRootWindow(display);
  while (window != root && window != None) {
    if (shaped_empty(display, window, ShapeBounding) || shaped_empty(display, window, ShapeInput)) return false;
    ::Window root_return = None, parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    // A window gone between requests ends the walk as not shown.
    if (!XQueryTree(display, window, &root_return, &parent, &children, &count)) return false;
    if (children) XFree(children);
    window = parent;
  }
  // Only a walk that reached the root counts; one ending at None does not.
  return window == root;
}

std::optional<Geometry> XSession::shown_window(pid_t pid, int width, int height) {
  ::Window root = DefaultRootWindow(display_);
  // Walks the window manager's list of managed windows and answers the first that passes every
  // check.
  for (unsigned long window : property_values(display_, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    // A window with no _NET_WM_PID gives none, which never equals a pid.
    if (window_pid(display_, window) != pid) continue;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) continue;
    if (attributes.width != width || attributes.height != height) continue;
    if (!shown_with_its_frame(display_, window)) continue;
    int x = 0, y = 0;
    ::Window child = None;
    // The position of the client window's own top-left corner in root coordinates, inside any
    // frame.
    if (!XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &child)) continue;
    return Geometry{x, y, attributes.width, attributes.height};
  }
  return std::nullopt;
}

static std::string input_shape_of(Display* display, ::Window window) {
  const std::vector<XRectangle> rectangles = shape_of(display, window, ShapeInput);
  std::string shape = fmt::format("{} input rectangle(s)", rectangles.size());
  // Names at most the first four rectangles after the count: "1 input rectangle(s) 740x540+0+0".
  for (std::size_t i = 0; i < rectangles.size() && i < 4; ++i)
    shape += fmt::format(" {}x{}+{}+{}", rectangles[i].width, rectangles[i].height, rectangles[i].x, rectangles[i].y);
  return shape;
}

// Descends from the root, asking each window which of its children holds the pointer, until one
// with no such child.
std::string XSession::pointer_report() {
  ::Window root = DefaultRootWindow(display_);
  std::string report = "the pointer:";
  ::Window window = root;
  while (window != None) {
    ::Window root_return = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    // A window gone meanwhile ends the report early instead of failing it.
    if (!XQueryPointer(display_, window, &root_return, &child, &root_x, &root_y, &x, &y, &mask)) break;
    if (window == root) report += fmt::format(" at ({}, {}), buttons and modifiers {:#x};", root_x, root_y, mask);
    auto pid = window_pid(display_, window);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    report += fmt::format("\n  window {:#x} {}x{}{} pid {}, {}", window, attributes.width, attributes.height,
                          attributes.override_redirect ? " override-redirect" : "", pid ? *pid : 0,
                          input_shape_of(display_, window));
    // The child under the pointer, None at the deepest window, which ends the loop.
    window = child;
  }
  // A grab of our own is refused while another client holds one.
  const int grabbed = XGrabPointer(display_, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                                   CurrentTime);
  // A grab that succeeds is released at once, so the test only probes and keeps nothing.
  if (grabbed == GrabSuccess) XUngrabPointer(display_, CurrentTime);
  // Only AlreadyGrabbed names another client's grab; every other result is reported as no grab.
  report += grabbed == AlreadyGrabbed ? "\n  another client holds a pointer grab" : "\n  no pointer grab is held";
  // Makes sure the ungrab has reached the server before the report is returned.
  XSync(display_, False);
  return report;
}

}  // namespace parlune::e2e
