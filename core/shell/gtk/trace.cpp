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
  new MutationObserver(() => {
    if (!queued) { queued = true; requestAnimationFrame(report); }
  }).observe(document.documentElement, {subtree: true, childList: true, characterData: true});
  // A hidden window runs no animation frames: a page drawn while hidden and shown unchanged would
  // never be reported.
  document.addEventListener("visibilitychange", () => { if (!document.hidden) report(); });
})();)";
}

}  // namespace parlune::shell::gtk
