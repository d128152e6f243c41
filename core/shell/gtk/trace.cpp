#include "trace.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

namespace parlune::shell::gtk {

std::unique_ptr<Trace> Trace::open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    fmt::print(stderr, "trace file {} could not be opened: {}\n", path, std::strerror(errno));
    return nullptr;
  }
  return std::unique_ptr<Trace>(new Trace(file));
}

Trace::~Trace() { std::fclose(file_); }

void Trace::line(std::string_view kind, std::string_view label, std::string_view detail) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  std::string text = fmt::format("{} {} {} {}\n", micros, kind, label.empty() ? "*" : label, detail);
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

const char* Trace::page_script() {
  return R"((() => {
  const handler = window.webkit.messageHandlers.parlune_trace;
  let queued = false;
  const report = () => {
    queued = false;
    handler.postMessage(JSON.stringify({t: performance.timeOrigin + performance.now(), text: document.body ? document.body.innerText : ""}));
  };
  const queue = () => {
    if (!queued) { queued = true; requestAnimationFrame(report); }
  };
  new MutationObserver(queue).observe(document.documentElement, {subtree: true, childList: true, characterData: true});
  // A page shown again with the same text reports its first frame too.
  document.addEventListener("visibilitychange", () => { if (!document.hidden) queue(); });
})();)";
}

}  // namespace parlune::shell::gtk
