// Start-up on the desktop. This file binds the core to the desktop back end and the compiled-in
// pages, so it belongs to the executable alone; everything it assembles is tested on the headless
// back end through `assemble`.

#include "lib.hpp"

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/context.hpp"
#include "parlune/shell/file_read.hpp"
#include "parlune/shell/gtk.hpp"
#include "parlune/shell/log.hpp"
#include "parlune/shell/process.hpp"
#include "startup.hpp"

namespace parlune {

const shell::PageTable& compiled_pages();

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  const shell::PageTable* pages;
  shell::Context context;
};

void* context_thread(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  context_thread_body(*job->pages, job->context);
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
shell::Context build_context_on_own_thread(const shell::PageTable& pages) {
  ContextJob job{&pages, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    log::failure("unable to create thread with 8MiB stack: {}", std::strerror(error));
    std::abort();
  }
  pthread_setname_np(thread, "create-context");
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

#ifdef PARLUNE_TEST_BUILD
// The test scripts take a few kilobytes.
constexpr std::size_t kTestPageScriptLimit = 1024 * 1024;

// PARLUNE_TEST_PAGE_SCRIPT = "<window label>=<file>": that file's script runs in the window's pages.
// The file is read like a settings file: a regular file only, bounded, never blocking.
void add_test_page_script(shell::GtkOptions& options) {
  const char* value = std::getenv("PARLUNE_TEST_PAGE_SCRIPT");
  if (!value || !*value) return;
  const std::string_view setting(value);
  const auto equals = setting.find('=');
  if (equals != std::string_view::npos) {
    auto script = shell::read_file_start(std::string(setting.substr(equals + 1)), kTestPageScriptLimit + 1);
    if (script && *script && (*script)->size() <= kTestPageScriptLimit) {
      options.page_scripts.emplace(setting.substr(0, equals), std::move(**script));
      return;
    }
    if (!script) log::failure("PARLUNE_TEST_PAGE_SCRIPT: {}", script.error().message);
  }
  log::failure("PARLUNE_TEST_PAGE_SCRIPT is not <label>=<readable file of at most {} bytes>: {}",
             kTestPageScriptLimit, setting);
}
#endif

// A test build writes its timeline to the file named by PARLUNE_TRACE (payloads and page texts past
// PARLUNE_TRACE_TEXT_LIMIT bytes as their lengths, with the pages' frames), may run one extra page
// script, and accepts the certificate in the file PARLUNE_TEST_SIGNIN_CERTIFICATE from 127.0.0.1, for
// the end-to-end tests.
shell::GtkOptions desktop_options() {
  shell::GtkOptions options;
#ifdef PARLUNE_TEST_BUILD
  if (const char* path = std::getenv("PARLUNE_TRACE"); path && *path) options.trace_path = path;
  if (const char* limit = std::getenv("PARLUNE_TRACE_TEXT_LIMIT"); limit && *limit)
    options.trace_text_limit = std::strtoul(limit, nullptr, 10);
  add_test_page_script(options);
  if (const char* path = std::getenv("PARLUNE_TEST_SIGNIN_CERTIFICATE"); path && *path)
    options.local_certificate_path = path;
#endif
  return options;
}

// A start while Parlune runs hands over to the running one, which shows its main window. Where that
// cannot be told, this start runs on its own rather than not at all.
bool handed_over_to_running_instance(shell::Builder& builder, const shell::Context& context) {
  auto claim = builder.claim_instance(context);
  if (!claim) {
    log::failure("cannot tell whether Parlune already runs, so it starts anyway: {}", claim.error().message);
    return false;
  }
  return *claim == shell::InstanceClaim::HandedOver;
}

}  // namespace

void run() {
  // A file-size limit must not end the program in the middle of an update's write: ignored, the
  // signal leaves the write failing with EFBIG, which the installation reports like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  auto backend = shell::make_gtk_backend(desktop_options());
  if (!backend) {
    // No desktop to run on (no X display, for one) is the user's situation, not a fault of ours:
    // one line that says so, and no core dump.
    log::failure("Parlune cannot start: {}", backend.error().message);
    std::exit(1);
  }
  shell::Builder builder(std::move(*backend));
  assemble(builder, parse_launch_options(shell::process_arguments()));
  shell::Context context = build_context_on_own_thread(compiled_pages());
  if (handed_over_to_running_instance(builder, context)) std::exit(0);
  auto app = builder.build(std::move(context));
  if (!app) {
    log::failure("error while running the application: {}", app.error().message);
    std::abort();
  }
  std::exit(app->run());
}

}  // namespace parlune
