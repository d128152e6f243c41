#pragma once
// A whole application assembled as at start-up, on the headless back end.

#include <memory>
#include <optional>

#include "context.hpp"
#include "parlune/shell/headless.hpp"
#include "parlune/shell/pages.hpp"
#include "startup.hpp"

namespace parlune::testing {

inline const shell::PageTable& no_pages() {
  static const shell::PageTable empty({}, 0, {});
  return empty;
}

struct TestApp {
  std::shared_ptr<shell::HeadlessBackend> backend = std::make_shared<shell::HeadlessBackend>();
  std::optional<shell::App> app;

  TestApp() {
    shell::Builder builder(backend);
    assemble(builder);
    auto built = builder.build(generate_context(no_pages()));
    if (built) app.emplace(*built);
  }
  // Work still queued for the main thread holds the application; run it so that nothing outlives the test.
  ~TestApp() { backend->pump(); }
};

}  // namespace parlune::testing
