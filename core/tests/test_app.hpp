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

// The application as start-up assembles it on `backend`, with the configuration's context unless
// a test gives one of its own.
inline shell::Result<shell::App> assemble_app(std::shared_ptr<shell::HeadlessBackend> backend,
                                              std::optional<shell::Context> context = std::nullopt) {
  shell::Builder builder(std::move(backend));
  assemble(builder);
  return builder.build(context ? std::move(*context) : generate_context(no_pages()));
}

struct TestApp {
  std::shared_ptr<shell::HeadlessBackend> backend = std::make_shared<shell::HeadlessBackend>();
  std::optional<shell::App> app;

  TestApp() {
    if (auto built = assemble_app(backend)) app.emplace(*built);
  }
  // Work still queued for the main thread holds the application; run it so that nothing outlives the test.
  ~TestApp() { backend->pump(); }
};

}  // namespace parlune::testing
