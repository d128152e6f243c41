// Pointer tracking over the popup and the picker: `pointer:move` to the tracked window only.

#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/pointer.hpp"
#include "fixtures/test_app.hpp"
#include "parlune/shell/headless.hpp"
#include "parlune/shell/pages.hpp"
#include "rephrase/picker.hpp"
#include "rephrase/popup.hpp"
#include "startup.hpp"

namespace parlune {
namespace {

// Builds an application on the given backend and records a test failure when assembly fails.
shell::App assembled(std::shared_ptr<shell::HeadlessBackend> backend) {
  auto built = testing::assemble_app(std::move(backend));
  if (!built) ADD_FAILURE() << built.error().message;
  return *built;
}

// A window that nothing tracks yet, under a label whose page may listen to events.
shell::Window untracked_popup(const shell::App& app) {
  // Creates the window directly, not through create_popup_window, so no pointer tracking is
  // installed on it.
  return *app.create_window(shell::WindowOptions{.label = "popup", .visible = false});
}

// An application with its popup and picker made, and both pages listening for the pointer.
class PointerTest : public ::testing::Test {
 protected:
  // Both windows are made through their own create functions, and both pages listen so that
  // deliveries are recorded.
  void SetUp() override {
    app_.emplace(assembled(backend_));
    ASSERT_TRUE(create_popup_window(*app_));
    ASSERT_TRUE(create_picker_window(*app_));
    for (const char* label : {"popup", "picker"}) backend_->listen(label, "pointer:move");
  }

  std::vector<std::pair<std::string, std::string>> delivered(std::string_view label) const {
    // Returns the (event, payload) pairs the headless backend delivered to that label's page.
    return backend_->window_state(label)->delivered;
  }
  std::vector<shell::EmitRecord> pointer_emits() const {
    std::vector<shell::EmitRecord> found;
    // Keeps only pointer:move records, so the check can see whether any was sent without a target.
    for (auto& record : backend_->emitted())
      if (record.event == "pointer:move") found.push_back(record);
    return found;
  }

  std::shared_ptr<shell::HeadlessBackend> backend_ = std::make_shared<shell::HeadlessBackend>();
  std::optional<shell::App> app_;
};

TEST(PointerPayload, IsAnObjectOfXThenYOrNull) {
  const std::pair<std::optional<PointerPosition>, std::string> cases[] = {
      {std::nullopt, "null"},
      {PointerPosition{0, 0}, R"({"x":0,"y":0})"},
      {PointerPosition{12.5, 40}, R"({"x":12.5,"y":40})"},
      {PointerPosition{-3.25, 137.75}, R"({"x":-3.25,"y":137.75})"},
  };
  // Null stands for no position; whole numbers print without a fractional part, as in
  // {"x":0,"y":0}.
  for (const auto& [position, payload] : cases) EXPECT_EQ(pointer_payload(position), payload);
}

TEST_F(PointerTest, MovesAndLeavesReachOnlyTheTrackedWindow) {
  backend_->move_pointer("popup", shell::LogicalPosition{10, 20});
  // A move with no position, as when the pointer leaves, reaches the page as the payload "null".
  backend_->move_pointer("popup", std::nullopt);
  backend_->move_pointer("picker", shell::LogicalPosition{299.5, 0});

  using Delivered = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(delivered("popup"), (Delivered{{"pointer:move", R"({"x":10,"y":20})"}, {"pointer:move", "null"}}));
  EXPECT_EQ(delivered("picker"), (Delivered{{"pointer:move", R"({"x":299.5,"y":0})"}}));
  for (const auto& record : pointer_emits()) EXPECT_TRUE(record.target.has_value()) << "never to every page";
}

TEST_F(PointerTest, InstallationOffTheMainThreadIsSkippedWithALine) {
  // A separate backend and application keep the tracking installed by SetUp out of this test.
  auto backend = std::make_shared<shell::HeadlessBackend>();
  auto app = assembled(backend);
  auto window = untracked_popup(app);

  ::testing::internal::CaptureStderr();
  // Installing from a worker thread logs one line and installs nothing, so the later move delivers
  // nothing.
  std::thread([&] { track_pointer_over(app, window); }).join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "pointer tracking skipped for popup: not on the main thread\n");

  backend->listen("popup", "pointer:move");
  backend->move_pointer("popup", shell::LogicalPosition{1, 1});
  EXPECT_TRUE(backend->window_state("popup")->delivered.empty());
}

TEST_F(PointerTest, TrackingAskedForElsewhereIsInstalledOnTheMainThread) {
  auto backend = std::make_shared<shell::HeadlessBackend>();
  auto app = assembled(backend);
  auto window = untracked_popup(app);
  // track_pointer from another thread queues the installation; the pump runs it on the main
  // thread, after which one move is delivered.
  std::thread([&] { track_pointer(app, window); }).join();
  backend->pump();
  backend->listen("popup", "pointer:move");
  backend->move_pointer("popup", shell::LogicalPosition{5, 6});
  EXPECT_EQ(backend->window_state("popup")->delivered.size(), 1u);
}

TEST_F(PointerTest, ARequestTheShellCannotTakeIsLogged) {
  auto window = app_->window("popup");
  ASSERT_TRUE(window);
  // The loop is started and told to exit at once, so by the time the worker asks, the shell
  // refuses to queue and the failure is logged.
  backend_->run_loop([this] { backend_->exit_loop(0); });  // the loop has ended: nothing is queued any more

  ::testing::internal::CaptureStderr();
  std::thread([&] { track_pointer(*app_, *window); }).join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to track the pointer over popup: the event loop is not running\n");
}

}  // namespace
}  // namespace parlune
