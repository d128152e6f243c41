// The editor control, for gvim: the front window's Vim server is the entry of the root window's
// VimRegistry whose communication window the front window's X client made (and marked as Vim's),
// and each request is an expression that server evaluates (vim_server.hpp has the messages). The
// reply comes on a window of our own, made for that request alone, so that a late reply to an
// earlier request that gave up cannot be taken for it. All of it on an X connection of its own,
// opened by the first request and used by one request at a time on whichever thread asks; GDK's error
// handler ignores errors on connections it did not open, so a window that has gone fails a request
// instead of ending the process, and its reply never comes.

#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "gtk_facilities.hpp"
#include "vim_server.hpp"
#include "x11_util.hpp"

namespace parlune::shell::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// A registry lists a few dozen bytes per server; a reply to our expressions is a few bytes, or an
// error message.
constexpr std::size_t kRegistryLimit = 64 * 1024;
constexpr std::size_t kReplyLimit = 4 * 1024;

// A property of 8-bit items as text; none when the window does not have it. Fails when it is of
// another kind, or longer than `limit`.
Result<std::optional<std::string>> text_property(Display* display, ::Window window, Atom property, std::size_t limit,
                                                 bool remove) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, static_cast<long>((limit + 3) / 4), remove ? True : False,
                         XA_STRING, &type, &format, &count, &remaining, &data) != Success)
    return fail("the window is gone");
  std::string text;
  if (data != nullptr && format == 8) text.assign(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  if (type == None) return std::optional<std::string>();
  if (type != XA_STRING || format != 8) return fail("not a text property");
  if (remaining > 0) return fail(fmt::format("longer than {} bytes", limit));
  return std::optional(std::move(text));
}

class VimServerControl final : public EditorControl {
 public:
  explicit VimServerControl(std::string display_name) : own_(std::move(display_name)) {}

  Result<std::optional<EditingMode>> mode(const FrontWindow& window, std::chrono::milliseconds limit) override {
    return evaluate(window, vim::kModeExpression, limit);
  }

  Result<std::optional<EditingMode>> paste(const FrontWindow& window, std::chrono::milliseconds limit) override {
    return evaluate(window, vim::kPasteExpression, limit);
  }

 private:
  // The mode the front window's server answers to `expression`, or none where there is no server.
  Result<std::optional<EditingMode>> evaluate(const FrontWindow& window, std::string_view expression,
                                              std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(connection_, deadline);
    if (!lock.owns_lock()) return fail("another request to the editor took all the time", ErrorKind::TimedOut);
    auto display = own_.get();
    if (!display) return std::unexpected(display.error());
    display_ = *display;
    auto server = server_of(static_cast<::Window>(window.id));
    if (!server) return std::unexpected(server.error());
    if (!*server) return std::optional<EditingMode>();
    auto reply = ask(**server, expression, deadline);
    if (!reply) return std::unexpected(reply.error());
    if (reply->failed) return fail(fmt::format("the editor refused the request: {}", reply->result));
    return std::optional(vim::editing_mode(reply->result));
  }

  // The server run by the X client that made `front`; none when it runs none.
  Result<std::optional<vim::Server>> server_of(::Window front) {
    auto registry =
        text_property(display_, RootWindow(display_, 0), x11::atom(display_, "VimRegistry"), kRegistryLimit, false);
    if (!registry) return fail(fmt::format("could not read the editors' registry: {}", registry.error().message));
    if (!*registry) return std::optional<vim::Server>();
    auto client = x11::client_of(display_, front);
    if (!client) return std::optional<vim::Server>();
    for (vim::Server& server : vim::parse_registry(**registry)) {
      const auto window = static_cast<::Window>(server.window);
      if (x11::client_of(display_, window) == client && marked_as_vim(window)) return std::optional(std::move(server));
    }
    return std::optional<vim::Server>();
  }

  // Vim marks its communication window with a property of its own, as its own clients check.
  bool marked_as_vim(::Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const bool read = XGetWindowProperty(display_, window, x11::atom(display_, "Vim"), 0, 0, False, AnyPropertyType,
                                         &type, &format, &count, &remaining, &data) == Success;
    if (data != nullptr) XFree(data);
    return read && type != None;
  }

  Result<vim::Reply> ask(const vim::Server& server, std::string_view expression, Clock::time_point deadline) {
    x11::ReplyWindow reply_window(display_);
    const std::uint32_t serial = ++serial_;
    const std::string command = vim::expression_command(server, expression, reply_window.id(), serial);
    const Atom comm = x11::atom(display_, "Comm");
    XChangeProperty(display_, static_cast<::Window>(server.window), comm, XA_STRING, 8, PropModeAppend,
                    reinterpret_cast<const unsigned char*>(command.data()), static_cast<int>(command.size()));
    XFlush(display_);
    for (;;) {
      XEvent event;
      const bool arrived = x11::wait_event(
          display_, event, deadline,
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == reply_window.id() && e.xproperty.atom == comm &&
                   e.xproperty.state == PropertyNewValue;
          },
          std::chrono::milliseconds::max());
      if (!arrived) return fail("the editor did not answer in time", ErrorKind::TimedOut);
      auto replies = text_property(display_, reply_window.id(), comm, kReplyLimit, true);
      if (!replies) return fail(fmt::format("could not read the editor's reply: {}", replies.error().message));
      // Gone already: a notice of an earlier value, taken with it.
      if (!*replies) continue;
      if (auto reply = vim::find_reply(**replies, serial)) return std::move(*reply);
    }
  }

  // The members below under the connection's lock. Xlib keeps the atoms interned on a connection, so
  // only the first request asks the server for its names.
  std::timed_mutex connection_;  // one request at a time
  x11::OwnConnection own_;
  Display* display_ = nullptr;  // own_'s, once opened
  std::uint32_t serial_ = 0;
};

}  // namespace

Result<std::shared_ptr<EditorControl>> make_editor_control() {
  Display* gdk_display = x11::gdk_xdisplay();
  if (gdk_display == nullptr) return fail("the editor control needs an X11 display");
  return std::make_shared<VimServerControl>(DisplayString(gdk_display));
}

}  // namespace parlune::shell::gtk
