#pragma once
// A timeline of what the application did, for the end-to-end tests and the measurements: one line per
// event emitted to the pages, page loaded, window shown, mapped or hidden, text the pages rendered, chord
// pressed, key sent and clipboard owner changed or read (the steps of a capture), each
// stamped with the wall clock in microseconds (the clock the pages' own timestamps use):
//
//   <µs> <kind> <label or *> <detail>
//
// Only a test build turns it on; it holds page text, so it is never written otherwise.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace parlune::shell::gtk {

class Trace {
 public:
  // Null, with a line on standard error, when the file cannot be opened.
  static std::unique_ptr<Trace> open(const std::string& path);
  ~Trace();

  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Callable from any thread.
  void line(std::string_view kind, std::string_view label, std::string_view detail = {});

  // The script every traced page runs: after each change of its text, and when it becomes visible, it
  // posts, at the next frame, the time and the text now shown to the message handler below.
  static const char* page_script();
  static constexpr const char* kHandlerName = "parlune_trace";

 private:
  explicit Trace(std::FILE* file) : file_(file) {}

  std::mutex mutex_;
  std::FILE* file_;
};

}  // namespace parlune::shell::gtk
