// The editor control against stand-ins of Vim servers on the display: each is another X client with a
// communication window marked as Vim's and listed in the root window's VimRegistry, answering the
// expressions it is sent on a thread of its own, as a test tells it. Only the server of the front
// window's own client is asked; a reply to another request, a reply too long, a failed expression and
// a server that never answers are told apart.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "../../gtk/vim_server.hpp"
#include "fixtures/gtk_test_support.hpp"

#include <X11/Xatom.h>

namespace parlune::shell::gtk::testing {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using std::chrono::milliseconds;

// The reply messages a stand-in appends for an expression with its request's serial, in order; none:
// it never answers.
using Answer = std::function<std::vector<std::string>(std::string_view expression, std::string_view serial)>;

std::string reply_message(std::string_view serial, std::string_view result) {
  return "\0r\0-E utf-8\0-s "s + std::string(serial) + "\0-r "s + std::string(result) + '\0';
}

Answer answering(std::string result) {
  return [result](std::string_view, std::string_view serial) { return std::vector{reply_message(serial, result)}; };
}

class StandInServer {
 public:
  StandInServer(std::string name, Answer answer) : answer_(std::move(answer)) {
    Display* display = client_.display();
    comm_ = XInternAtom(display, "Comm", False);
    front_ = XCreateSimpleWindow(display, client_.root(), 0, 0, 100, 100, 0, 0, 0);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display, client_.root(), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                            &attributes);
    const std::string version = "9.0";
    XChangeProperty(display, window_, XInternAtom(display, "Vim", False), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(version.c_str()), static_cast<int>(version.size() + 1));
    const std::string entry = fmt::format("{:x} {}", window_, name);
    XChangeProperty(display, client_.root(), XInternAtom(display, "VimRegistry", False), XA_STRING, 8,
                    PropModeAppend, reinterpret_cast<const unsigned char*>(entry.c_str()),
                    static_cast<int>(entry.size() + 1));
    XSync(display, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~StandInServer() {
    stop_ = true;
    thread_.join();
  }

  // A window of the same client, as the front window of the server's program.
  FrontWindow front() const { return FrontWindow{front_, std::nullopt, CopyStyle::SelectionOnly}; }
  std::vector<std::string> expressions() {
    std::lock_guard lock(mutex_);
    return expressions_;
  }

 private:
  void serve() {
    Display* display = client_.display();
    while (!stop_) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      if (XPending(display) == 0) {
        poll(&fd, 1, 10);
        continue;
      }
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != PropertyNotify || event.xproperty.atom != comm_ || event.xproperty.state != PropertyNewValue)
        continue;
      Atom type = None;
      int format = 0;
      unsigned long count = 0, remaining = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display, window_, comm_, 0, 100000, True, XA_STRING, &type, &format, &count, &remaining, &data);
      if (data == nullptr) continue;
      const std::string command(reinterpret_cast<const char*>(data), count);
      XFree(data);
      handle(command);
    }
  }

  // "\0c\0-n <name>\0-E <encoding>\0-s <expression>\0-r <hex window> <serial>\0"
  void handle(const std::string& command) {
    std::string expression;
    ::Window reply_to = None;
    std::string serial;
    std::string_view rest = command;
    while (!rest.empty()) {
      const std::string_view part = rest.substr(0, rest.find('\0'));
      rest.remove_prefix(std::min(rest.size(), part.size() + 1));
      if (part.starts_with("-s ")) expression = part.substr(3);
      if (part.starts_with("-r ")) {
        const std::string window_and_serial(part.substr(3));
        reply_to = std::stoul(window_and_serial, nullptr, 16);
        serial = window_and_serial.substr(window_and_serial.find(' ') + 1);
      }
    }
    {
      std::lock_guard lock(mutex_);
      expressions_.push_back(expression);
    }
    for (const std::string& message : answer_(expression, serial))
      XChangeProperty(client_.display(), reply_to, comm_, XA_STRING, 8, PropModeAppend,
                      reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size()));
    XFlush(client_.display());
  }

  OtherClient client_;
  Answer answer_;
  Atom comm_ = None;
  ::Window front_ = None;
  ::Window window_ = None;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> expressions_;
  std::thread thread_;
};

constexpr milliseconds kLimit{2000};

class EditorControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gtk();
    auto made = make_editor_control();
    ASSERT_TRUE(made) << made.error().message;
    control = std::move(*made);
  }
  std::shared_ptr<EditorControl> control;
};

// Made at start, it connects to the display only once a request needs it, and only once.
TEST_F(EditorControlTest, ConnectsAtItsFirstRequest) {
  OtherClient counter;
  const ::Window window = XCreateSimpleWindow(counter.display(), counter.root(), 0, 0, 100, 100, 0, 0, 0);
  XSync(counter.display(), False);
  const FrontWindow front{window, std::nullopt, CopyStyle::ControlKeys};
  const int before = counter.clients_on_display();
  ASSERT_GT(before, 0);
  auto made = make_editor_control();
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(counter.clients_on_display(), before);
  for (int request = 0; request < 2; ++request) {
    auto mode = (*made)->mode(front, kLimit);
    ASSERT_TRUE(mode) << mode.error().message;
    EXPECT_EQ(counter.clients_on_display(), before + 1);
  }
}

TEST_F(EditorControlTest, AsksOnlyTheServerOfTheFrontWindowsOwnClient) {
  StandInServer other("GVIM", answering("i"));
  StandInServer front("GVIM1", answering("v"));

  auto mode = control->mode(front.front(), kLimit);
  ASSERT_TRUE(mode) << mode.error().message;
  EXPECT_EQ(*mode, EditingMode::Selecting);
  auto pasted = control->paste(front.front(), kLimit);
  ASSERT_TRUE(pasted) << pasted.error().message;
  EXPECT_EQ(*pasted, EditingMode::Selecting);

  EXPECT_EQ(front.expressions(),
            (std::vector<std::string>{std::string(vim::kModeExpression), std::string(vim::kPasteExpression)}));
  EXPECT_TRUE(other.expressions().empty());
  auto others_mode = control->mode(other.front(), kLimit);
  ASSERT_TRUE(others_mode) << others_mode.error().message;
  EXPECT_EQ(*others_mode, EditingMode::Inserting);
}

// A program whose client lists no server, with or without a registry on the display, and a server
// whose window has gone: none, so that the caller goes on as for any other program.
TEST_F(EditorControlTest, AProgramWithoutAServerHasNone) {
  OtherClient plain;
  const ::Window plain_window = XCreateSimpleWindow(plain.display(), plain.root(), 0, 0, 100, 100, 0, 0, 0);
  XSync(plain.display(), False);
  const FrontWindow plain_front{plain_window, std::nullopt, CopyStyle::SelectionOnly};
  auto without_registry = control->mode(plain_front, kLimit);
  ASSERT_TRUE(without_registry) << without_registry.error().message;
  EXPECT_EQ(*without_registry, std::nullopt);

  std::optional<FrontWindow> gone_front;
  {
    StandInServer gone("GVIM", answering("v"));
    gone_front = gone.front();
    StandInServer elsewhere("GVIM1", answering("v"));
    auto beside_others = control->mode(plain_front, kLimit);
    ASSERT_TRUE(beside_others) << beside_others.error().message;
    EXPECT_EQ(*beside_others, std::nullopt);
  }
  // Its client is gone, and its entry stays in the registry, as after a crash.
  ASSERT_TRUE(iterate_until([&] {
    XWindowAttributes attributes{};
    return plain.errors_of([&] { XGetWindowAttributes(plain.display(), gone_front->id, &attributes); }) != 0;
  })) << "the server's client never went";
  auto after_the_server = control->mode(*gone_front, kLimit);
  ASSERT_TRUE(after_the_server) << after_the_server.error().message;
  EXPECT_EQ(*after_the_server, std::nullopt);
}

TEST_F(EditorControlTest, TakesOnlyTheReplyToItsOwnRequest) {
  StandInServer server("GVIM", [](std::string_view, std::string_view serial) {
    return std::vector{reply_message("4000000000", "i"), reply_message(serial, "\x16")};
  });
  auto mode = control->mode(server.front(), kLimit);
  ASSERT_TRUE(mode) << mode.error().message;
  EXPECT_EQ(*mode, EditingMode::Selecting);
}

TEST_F(EditorControlTest, FailuresOfTheServerAreErrors) {
  struct Case {
    const char* name;
    Answer answer;
    ErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"it never answers", [](std::string_view, std::string_view) { return std::vector<std::string>{}; },
       ErrorKind::TimedOut, "the editor did not answer in time"},
      {"a reply too long",
       [](std::string_view, std::string_view serial) { return std::vector{reply_message(serial, std::string(8192, 'v'))}; },
       ErrorKind::Failed, "could not read the editor's reply: longer than 4096 bytes"},
      {"the expression failed",
       [](std::string_view, std::string_view serial) {
         return std::vector{reply_message(serial, "Invalid expression received") + "-c 1"s + '\0'};
       },
       ErrorKind::Failed, "the editor refused the request: Invalid expression received"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInServer server("GVIM", c.answer);
    auto mode = control->paste(server.front(), milliseconds(300));
    ASSERT_FALSE(mode);
    EXPECT_EQ(mode.error().kind, c.kind);
    EXPECT_EQ(mode.error().message, c.message);
  }
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
