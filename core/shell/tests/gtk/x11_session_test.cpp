// The back end runs on X11 only, XWayland included: a Wayland session's display is never tried, and
// without any X display start-up ends with one clear error.

#include <sys/socket.h>
#include <sys/un.h>

#include "fixtures/gtk_test_support.hpp"

namespace parlune::shell::gtk::testing {
namespace {

// A Wayland socket that takes connections and never answers: a client that tried it would wait on it
// for good.
class SilentWaylandSocket {
 public:
  explicit SilentWaylandSocket(const std::filesystem::path& path) : path_(path.string()) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    listening_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0;
  }
  ~SilentWaylandSocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool listening() const { return listening_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool listening_ = false;
};

struct Case {
  const char* name;
  const char* display;  // FixtureProcess::kUnset, or a display name; null keeps the test's own
  std::vector<std::string> lines;
};

TEST(X11Session, TheBackEndUsesX11OrSaysItNeedsIt) {
  TempDir dir;
  SilentWaylandSocket wayland(dir.path() / "wayland-0");
  ASSERT_TRUE(wayland.listening());
  const std::string kNeeded = "an X11 session (X.Org or XWayland) is needed, and no X display could be opened: ";
  for (const Case& c : {Case{"with an X display", nullptr, {"ok", "x11"}},
                        Case{"without DISPLAY", FixtureProcess::kUnset, {"error", kNeeded + "DISPLAY is not set"}},
                        Case{"with no X server at DISPLAY", ":97", {"error", kNeeded + "not at :97"}}}) {
    // As in a Wayland session: GDK tries Wayland only where a runtime directory is set.
    std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", dir.path().string()},
                                           {"WAYLAND_DISPLAY", "wayland-0"},
                                           {"GDK_BACKEND", FixtureProcess::kUnset}};
    if (c.display != nullptr) env["DISPLAY"] = c.display;
    FixtureProcess child("backend", env);
    std::vector<std::string> lines;
    while (lines.size() < 2) {
      auto line = child.next_line();
      if (!line) break;
      lines.push_back(*line);
    }
    EXPECT_EQ(lines, c.lines) << c.name;
    // A child that said nothing may be waiting on the Wayland socket; its end comes with `child`.
    if (lines.size() == 2) EXPECT_EQ(child.wait_exit(), 0) << c.name << ": the back end crashed";
  }
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
