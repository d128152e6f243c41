#pragma once
// The desktop back end: GTK 3, WebKitGTK 4.1 and X11. Call on the thread that will run the loop.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "parlune/shell/app.hpp"

namespace parlune::shell {

struct GtkOptions {
  // A file that receives the application's timeline (events, page loads, windows shown, page text):
  // for the end-to-end tests of a test build, never set otherwise.
  std::optional<std::string> trace_path;
  // With a timeline: an event payload or page text longer than this is written as its length alone,
  // and each page reports the gaps between its frames, so that a test of a huge answer can read its
  // timeline without the timeline itself becoming the load.
  std::optional<std::size_t> trace_text_limit;
  // Scripts by window label, run in that window's pages at document start, after the page
  // information: stand-ins for what the end-to-end tests of a test build cannot drive, never set
  // otherwise.
  std::map<std::string, std::string> page_scripts;
  // A certificate (a PEM file) that the web views accept from https://127.0.0.1, where the end-to-end
  // tests of a test build run their stand-in of the sign-in service; never set otherwise, so that the
  // views trust the system's certificate authorities alone.
  std::optional<std::string> local_certificate_path;
};

Result<std::shared_ptr<Backend>> make_gtk_backend(GtkOptions options = {});

}  // namespace parlune::shell
