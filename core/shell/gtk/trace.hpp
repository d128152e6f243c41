#pragma once
// A timeline of what the application did, for the end-to-end tests and the measurements: one line per
// event emitted to the pages, page call arrived (its size) and answered, page loaded, window shown,
// mapped or hidden, text the pages rendered, chord pressed, key sent and clipboard owner changed or
// read (the steps of a capture), each stamped with the wall clock in microseconds (the clock the
// pages' own timestamps use):
//
//   <µs> <kind> <label or *> <detail>
//
// Only a test build turns it on; it holds page text, so it is never written otherwise. With a text
// limit, longer payloads and page texts are written as their lengths, and "frames" lines carry the
// gaps between each page's frames.

#include <cstdio>
#include <memory>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace parlune::shell::gtk {

class Trace {
 public:
  // Null, with a line on standard error, when the file cannot be opened.
  static std::unique_ptr<Trace> open(const std::string& path, std::optional<std::size_t> text_limit = std::nullopt);
  ~Trace();

  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Callable from any thread.
  void line(std::string_view kind, std::string_view label, std::string_view detail = {});

  // An event payload as the timeline holds it: whole, or {"bytes":N} past the text limit.
  std::string shown(std::string_view payload) const;

  // The script every traced page runs: after each change of its text, and when it becomes visible, it
  // posts, at the next frame, the time and the text now shown to the message handler below. With a
  // text limit, a text past it is posted as its short pieces and the lengths of its long ones, and the
  // gaps between frames go to the frames handler every quarter second.
  std::string page_script() const;
  bool reports_frames() const { return text_limit_.has_value(); }
  static constexpr const char* kHandlerName = "parlune_trace";
  static constexpr const char* kFramesHandlerName = "parlune_frames";

 private:
  Trace(std::FILE* file, std::optional<std::size_t> text_limit) : file_(file), text_limit_(text_limit) {}

  std::mutex mutex_;
  std::FILE* file_;
  const std::optional<std::size_t> text_limit_;
};

}  // namespace parlune::shell::gtk
