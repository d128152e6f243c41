/*
 * ScreenReader owns an X connection and, when the shared-memory extension is present, one shared
 * XImage that it reuses while the size stays the same; each read copies a root-window rectangle
 * into 0xRRGGBB Pixels. FrameRecorder reads the first frame before start() returns, then its
 * thread keeps reading and appends only frames that differ from the last, until stop() or the
 * frame limit. stop() sets the flag, joins the thread and moves the frames out. The judging
 * functions fit an opacity by least squares and measure how far a frame lies from that blend;
 * write_png hands raw RGB bytes to convert.
 */
#include "screen_frames.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace parlune::e2e {

namespace {

// A recording keeps at most this many frames (about 700 MB for the popup's area), so that a page
// that animates without end cannot take the machine's memory.
constexpr std::size_t kFrameLimit = 1000;

// Taken from system_clock rather than a steady clock, so that it can be compared with wall-clock
// times taken by another process.
std::int64_t now_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// With 0xRRGGBB, shift 16 gives red, 8 gives green and 0 gives blue.
int channel(std::uint32_t rgb, int shift) { return int((rgb >> shift) & 0xff); }

// Row-major index y × width + x, using a's width. With width 100, the point (3, 2) is index 203.
// The region must lie inside the area, and every Pixels indexed with it must share that width.
template <typename Each>
void for_each_pixel(const Pixels& a, const Region& region, Each each) {
  for (int y = region.y; y < region.y + region.height; ++y)
    for (int x = region.x; x < region.x + region.width; ++x) each(std::size_t(y) * std::size_t(a.width) + std::size_t(x));
}

}  // namespace

// ---- reading the screen ----

struct ScreenReader::Impl {
  // Owned here and closed in the destructor, after the shared image has been dropped.
  Display* display = nullptr;
  bool shared = false;
  // The shared image, made for the size last read.
  XImage* image = nullptr;
  XShmSegmentInfo segment{};

  ~Impl() {
    drop_image();
    if (display) XCloseDisplay(display);
  }

  // The server is detached from the segment before the process detaches from it and the segment is
  // marked for removal. Resetting image makes the next shared_image create a new one.
  void drop_image() {
    if (!image) return;
    XShmDetach(display, &segment);
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    shmctl(segment.shmid, IPC_RMID, nullptr);
    image = nullptr;
  }

  // The image is reused when the size matches; otherwise a new image and segment are made, sized
  // bytes_per_line × height.
  XImage* shared_image(int width, int height) {
    if (image && image->width == width && image->height == height) return image;
    drop_image();
    const int screen = DefaultScreen(display);
    image = XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)), ZPixmap,
                            nullptr, &segment, unsigned(width), unsigned(height));
    if (!image) return nullptr;
    segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * std::size_t(height), IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    XShmAttach(display, &segment);
    return image;
  }
};

ScreenReader::ScreenReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenReader::~ScreenReader() = default;

std::expected<std::unique_ptr<ScreenReader>, std::string> ScreenReader::open() {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(nullptr);
  if (!impl->display) return std::unexpected("could not open the X display");
  impl->shared = XShmQueryExtension(impl->display);
  return std::unique_ptr<ScreenReader>(new ScreenReader(std::move(impl)));
}

// If the read fails, the returned Pixels carry the area's size but empty rgb. In shared mode the
// image belongs to Impl and is kept; otherwise XGetImage allocates one for each read, and it is
// destroyed after the copy.
Pixels ScreenReader::read(const Geometry& area) {
  Pixels pixels{area.width, area.height, {}};
  Display* display = impl_->display;
  XImage* image = nullptr;
  if (impl_->shared) {
    image = impl_->shared_image(area.width, area.height);
    if (image && !XShmGetImage(display, DefaultRootWindow(display), image, area.x, area.y, AllPlanes)) image = nullptr;
  } else {
    image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, unsigned(area.width), unsigned(area.height),
                      AllPlanes, ZPixmap);
  }
  if (!image) return pixels;
  pixels.rgb.resize(std::size_t(area.width) * std::size_t(area.height));
  for (int y = 0; y < area.height; ++y) {
    std::uint32_t* row = pixels.rgb.data() + std::size_t(y) * std::size_t(area.width);
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
      // The usual 24-bit screen: read in place, which XGetPixel takes many times longer for.
      std::memcpy(row, image->data + std::size_t(y) * std::size_t(image->bytes_per_line), std::size_t(area.width) * 4);
      // The top byte is cleared so that pictures that look the same compare equal whatever that
      // byte holds.
      for (int x = 0; x < area.width; ++x) row[x] &= 0xffffff;
    } else {
      for (int x = 0; x < area.width; ++x) row[x] = std::uint32_t(XGetPixel(image, x, y)) & 0xffffff;
    }
  }
  if (!impl_->shared) XDestroyImage(image);
  return pixels;
}

// ---- recording ----

FrameRecorder::FrameRecorder(std::unique_ptr<ScreenReader> reader, const Geometry& area)
    : reader_(std::move(reader)), area_(area) {}

std::expected<std::unique_ptr<FrameRecorder>, std::string> FrameRecorder::start(const Geometry& area) {
  auto reader = ScreenReader::open();
  if (!reader) return std::unexpected(reader.error());
  std::unique_ptr<FrameRecorder> recorder(new FrameRecorder(std::move(*reader), area));
  // The first frame is read before start() returns: it is what the screen showed before.
  recorder->frames_.push_back(Frame{now_micros(), recorder->reader_->read(area)});
  // The thread holds a raw pointer; this is valid because the destructor calls stop(), which joins
  // the thread before any member is destroyed.
  recorder->thread_ = std::thread([raw = recorder.get()] { raw->record(); });
  return recorder;
}

FrameRecorder::~FrameRecorder() { (void)stop(); }

// While the thread runs, only it touches frames_, and stop() reads them only after the join.
// back() always exists because start() pushed the first frame. reads_ counts every read, including
// unchanged ones.
void FrameRecorder::record() {
  while (!stopping_.load() && frames_.size() < kFrameLimit) {
    Pixels pixels = reader_->read(area_);
    const std::int64_t seen = now_micros();
    reads_.fetch_add(1);
    if (!(pixels == frames_.back().pixels)) frames_.push_back(Frame{seen, std::move(pixels)});
  }
}

// After the join the thread is no longer joinable, so the destructor's later call only sets the
// flag again and moves out what is left.
std::vector<Frame> FrameRecorder::stop() {
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
  return std::move(frames_);
}

// ---- judging frames ----

Blend compare_with_look(const Pixels& frame, const Pixels& look, const Pixels& under, const Region& fit,
                        const Region& judged) {
  // Least squares of frame - under = alpha * (look - under), over every channel of the fitted region.
  double across = 0;
  // alpha = Σ seen·meant / Σ meant². For example, under 100, look 200 and frame 150 give seen 50
  // and meant 100, so alpha is 0.5. It is clamped to [0, 1], and if the look equals under across
  // the whole fit region, alpha is taken as 1.
  double along = 0;
  for_each_pixel(frame, fit, [&](std::size_t i) {
    for (int shift : {0, 8, 16}) {
      const double seen = channel(frame.rgb[i], shift) - channel(under.rgb[i], shift);
      const double meant = channel(look.rgb[i], shift) - channel(under.rgb[i], shift);
      across += seen * meant;
      along += meant * meant;
    }
  });
  Blend blend;
  blend.alpha = along > 0 ? std::clamp(across / along, 0.0, 1.0) : 1.0;
  double total = 0;
  std::size_t count = 0;
  // The difference is the mean absolute gap per channel over the judged region; an empty region
  // gives 0.
  for_each_pixel(frame, judged, [&](std::size_t i) {
    for (int shift : {0, 8, 16}) {
      const double expected = blend.alpha * channel(look.rgb[i], shift) + (1 - blend.alpha) * channel(under.rgb[i], shift);
      total += std::abs(channel(frame.rgb[i], shift) - expected);
      ++count;
    }
  });
  blend.difference = count > 0 ? total / double(count) : 0;
  return blend;
}

Pixels plain(const Pixels& like, std::uint32_t rgb) {
  return Pixels{like.width, like.height, std::vector<std::uint32_t>(like.rgb.size(), rgb)};
}

double share_unlike(const Pixels& frame, const Pixels& look, const Pixels& under, double alpha, const Region& judged,
                    int tolerance) {
  std::size_t unlike = 0;
  std::size_t count = 0;
  // Each pixel counts once, at its first channel beyond the tolerance. At alpha 0.5 with look 200
  // and under 100 the expected value is 150, so a frame value of 160 is unlike at tolerance 8. An
  // empty region gives 0.
  for_each_pixel(frame, judged, [&](std::size_t i) {
    ++count;
    for (int shift : {0, 8, 16}) {
      const double expected = alpha * channel(look.rgb[i], shift) + (1 - alpha) * channel(under.rgb[i], shift);
      if (std::abs(channel(frame.rgb[i], shift) - expected) > tolerance) {
        ++unlike;
        break;
      }
    }
  });
  return count > 0 ? double(unlike) / double(count) : 0;
}

std::expected<void, std::string> write_png(const Pixels& pixels, const std::filesystem::path& path) {
  // Each pixel is written as three bytes in R, G, B order. The stream's scope closes the file
  // before convert reads it, and -size and -depth tell convert how to read the headerless data.
  // The raw file is removed whether or not convert succeeds.
  const std::filesystem::path raw = path.string() + ".rgb";
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(raw, std::ios::binary);
    for (std::uint32_t rgb : pixels.rgb) {
      const char bytes[3] = {char((rgb >> 16) & 0xff), char((rgb >> 8) & 0xff), char(rgb & 0xff)};
      out.write(bytes, 3);
    }
  }
  auto converted = run_command({"convert", "-size", std::to_string(pixels.width) + "x" + std::to_string(pixels.height),
                                "-depth", "8", "rgb:" + raw.string(), path.string()});
  std::filesystem::remove(raw);
  if (!converted) return std::unexpected(converted.error());
  return {};
}

}  // namespace parlune::e2e
