#pragma once
// What the screen showed, frame by frame: one rectangle of the root window read over and over (through
// shared memory, well under a millisecond a read), each change kept with the wall-clock µs it was seen
// at, the clock of the application's timeline. With a compositing manager the root window holds what
// it composed, so the frames are what a user saw.
//
// And the looks a frame is judged by: how far a frame is from a look shown at some opacity over what
// the screen showed before, so that a window fading in is judged by what it fades in to.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"

namespace parlune::e2e {

// The pixels of one rectangle, 0xRRGGBB, row by row.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  friend bool operator==(const Pixels&, const Pixels&) = default;
};

struct Frame {
  std::int64_t micros = 0;  // when it was first seen
  Pixels pixels;
};

// A rectangle inside a Pixels' area.
struct Region {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Reads rectangles of the screen through a connection of its own.
class ScreenReader {
 public:
  static std::expected<std::unique_ptr<ScreenReader>, std::string> open();
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  Pixels read(const Geometry& area);

 private:
  struct Impl;
  explicit ScreenReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Keeps every changed frame of `area` from start() until stop(), on a thread of its own.
class FrameRecorder {
 public:
  static std::expected<std::unique_ptr<FrameRecorder>, std::string> start(const Geometry& area);
  ~FrameRecorder();
  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;

  // Ends the recording and answers the frames, the first one being the area as it was at the start.
  std::vector<Frame> stop();
  // The number of reads so far, to tell how often the screen was looked at.
  std::size_t reads() const { return reads_.load(); }

 private:
  FrameRecorder(std::unique_ptr<ScreenReader> reader, const Geometry& area);
  void record();

  std::unique_ptr<ScreenReader> reader_;
  Geometry area_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> reads_{0};
  std::vector<Frame> frames_;
  std::thread thread_;
};

// How a frame compares with `look` shown at opacity alpha over `under` (what the screen showed there
// before): alpha is fitted in `fit` (a region where the look is sure), then the mean difference per
// colour channel between the frame and that blend is taken in `judged`.
struct Blend {
  double alpha = 0;
  double difference = 0;
};
Blend compare_with_look(const Pixels& frame, const Pixels& look, const Pixels& under, const Region& fit,
                        const Region& judged);

// A look of one colour, the size of `like`.
Pixels plain(const Pixels& like, std::uint32_t rgb);

// The share of `judged`'s pixels that differ from `look` at the fitted alpha by more than `tolerance`
// in some channel.
double share_unlike(const Pixels& frame, const Pixels& look, const Pixels& under, double alpha, const Region& judged,
                    int tolerance);

// Writes the pixels as a PNG (through ImageMagick's convert), to look at.
std::expected<void, std::string> write_png(const Pixels& pixels, const std::filesystem::path& path);

}  // namespace parlune::e2e
