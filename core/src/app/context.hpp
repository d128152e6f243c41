#pragma once
// The application context, built once at start from the compiled-in configuration and pages.

#include <string_view>

#include "parlune/shell/context.hpp"
#include "parlune/shell/pages.hpp"

namespace parlune {

// Builds the whole context; the configuration is a constant of the build, so a failure here is a
// fault of the build and ends the process.
shell::Context generate_context(const shell::PageTable& pages);

// The body of the context thread: builds the context from the prepared page table.
void context_thread_body(const shell::PageTable& pages, shell::Context& result);

}  // namespace parlune
