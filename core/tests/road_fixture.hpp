#pragma once
// A whole application on the headless back end, in a temporary home, for the rephrase pipeline's
// tests: the mock-backend flag switchable, emitted events searchable, and a front application that
// answers the copy keystroke the way an editor does.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.hpp"
#include "setup.hpp"
#include "temp_home.hpp"
#include "test_app.hpp"

namespace parlune::testing {

class RoadTest : public ::testing::Test {
 protected:
  RoadTest() {
    previous_source_ = set_argument_source([this] { return arguments_; });
  }
  ~RoadTest() override { set_argument_source(std::move(previous_source_)); }

  const shell::App& app() { return *t.app; }
  shell::HeadlessBackend& backend() { return *t.backend; }
  void set_mock(bool on) {
    arguments_ = on ? std::vector<std::string>{"parlune", "--mock-backend"} : std::vector<std::string>{"parlune"};
  }

  std::vector<shell::EmitRecord> events(std::string_view name) {
    std::vector<shell::EmitRecord> found;
    for (auto& record : backend().emitted())
      if (record.event == name) found.push_back(record);
    return found;
  }
  std::vector<std::string> payloads(std::string_view name) {
    std::vector<std::string> found;
    for (auto& record : events(name)) found.push_back(record.payload);
    return found;
  }
  // Waits, pumping the main thread, until `done` holds.
  bool eventually(const std::function<bool()>& done) {
    return testing::eventually(done, [this] { backend().pump(); });
  }

  TempHome home;
  TestApp t;

 private:
  std::vector<std::string> arguments_{"parlune"};
  ArgumentSource previous_source_;
};

// Plays the front application: when the copy keystroke arrives it puts `selection` on the clipboard
// (or, with none, copies nothing), as another process would while the capture waits.
class FakeEditor {
 public:
  FakeEditor(shell::HeadlessBackend& backend, std::optional<std::string> selection)
      : backend_(backend),
        selection_(std::move(selection)),
        clicks_before_(copy_clicks()),
        thread_([this] { watch(); }) {}
  ~FakeEditor() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Copy keystrokes sent so far; only one sent after this editor came up is its own to answer.
  std::size_t copy_clicks() {
    return backend_.with_input([](auto& input) {
      auto click = std::pair(shell::Key::LetterC, shell::Direction::Click);
      return static_cast<std::size_t>(std::ranges::count(input.keys, click));
    });
  }

  void watch() {
    while (!stop_) {
      if (copy_clicks() > clicks_before_) {
        if (selection_)
          backend_.with_clipboard([&](auto& clipboard) {
            clipboard.text = *selection_;
            clipboard.change_count++;
          });
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  shell::HeadlessBackend& backend_;
  std::optional<std::string> selection_;
  std::size_t clicks_before_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace parlune::testing
