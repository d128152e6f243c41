/*
 * Writes a test timeline to a file as timestamped text lines, and shapes what goes into it. `open`
 * gives the only way to build a Trace. `line` formats outside the lock, then writes and flushes
 * under the mutex, so lines from different threads stay whole. The optional text limit is shared
 * by `shown`, which cuts long payloads to their length, and `page_script`, which writes the limit
 * into the page's script.
 */
#include "trace.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "parlune/shell/log.hpp"

namespace parlune::shell::gtk {

// The file opens for appending, so lines from earlier runs stay; on failure the errno text goes to
// the log and the caller gets null.
std::unique_ptr<Trace> Trace::open(const std::string& path, std::optional<std::size_t> text_limit) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    log::failure("trace file {} could not be opened: {}", path, std::strerror(errno));
    return nullptr;
  }
  return std::unique_ptr<Trace>(new Trace(file, text_limit));
}

Trace::~Trace() { std::fclose(file_); }

void Trace::line(std::string_view kind, std::string_view label, std::string_view detail) {
  using namespace std::chrono;
  // The wall clock, like the pages' `performance.timeOrigin + now`, which is in milliseconds, so
  // page stamps line up after scaling.
  const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // An empty label becomes `*` so the label field never disappears and the columns stay in place.
  std::string text = fmt::format("{} {} {} {}\n", micros, kind, label.empty() ? "*" : label, detail);
  // The lock covers only the write and the flush. Flushing each line keeps every line written so
  // far if the process dies.
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

std::string Trace::shown(std::string_view payload) const {
  // With a limit of 100, a 250-byte payload becomes `{"bytes":250}`. The doubled braces are fmt's
  // escapes for literal ones.
  if (!text_limit_ || payload.size() <= *text_limit_) return std::string(payload);
  return fmt::format(R"({{"bytes":{}}})", payload.size());
}

namespace {

// LIMIT is null or a number of characters. Past it, counting the text nodes' lengths costs nothing
// like innerText, which lays the whole text out, and the page also reports its frame gaps.
constexpr const char* kPageScript = R"((() => {
  const limit = LIMIT;
  const handler = window.webkit.messageHandlers.parlune_trace;
  const shownText = () => {
    if (!document.body) return "";
    if (limit === null) return document.body.innerText;
    const nodes = [];
    let total = 0;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) { nodes.push(node); total += node.length; }
    if (total <= limit) return document.body.innerText;
    return nodes.map((n) => (n.length <= limit ? n.data.trim() : `[${n.length} characters]`)).filter((t) => t).join(" ");
  };
  let queued = false;
  const report = () => {
    queued = false;
    handler.postMessage(JSON.stringify({t: performance.timeOrigin + performance.now(), text: shownText()}));
  };
  const queue = () => {
    if (!queued) { queued = true; requestAnimationFrame(report); }
  };
  new MutationObserver(queue).observe(document.documentElement, {subtree: true, childList: true, characterData: true});
  // A page shown again with the same text reports its first frame too.
  document.addEventListener("visibilitychange", () => { if (!document.hidden) queue(); });
  if (limit === null) return;

  // Each gap as [its end, wall-clock ms; its length, ms]. A hidden page has no frames: the first
  // frame after it shows again starts afresh.
  const frames = window.webkit.messageHandlers.parlune_frames;
  let last = 0;
  let gaps = [];
  const frame = (now) => {
    if (last) gaps.push([performance.timeOrigin + now, now - last]);
    last = now;
    requestAnimationFrame(frame);
  };
  document.addEventListener("visibilitychange", () => { last = 0; });
  requestAnimationFrame(frame);
  setInterval(() => {
    if (gaps.length === 0) return;
    frames.postMessage(JSON.stringify({gaps}));
    gaps = [];
  }, 250);
})();)";

}  // namespace

std::string Trace::page_script() const {
  std::string script = kPageScript;
  // Only the first `LIMIT` is replaced, which is the constant in the script. A limit of 2000 gives
  // `const limit = 2000;`. No limit gives `null`, so the page posts `innerText` whole and reports
  // no frames.
  script.replace(script.find("LIMIT"), 5, text_limit_ ? std::to_string(*text_limit_) : "null");
  return script;
}

}  // namespace parlune::shell::gtk
