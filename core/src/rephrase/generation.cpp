/*
 * Runs one request's generation as a spawned task and turns its result into the popup's closing
 * event. start_generation gathers the token and, for rephrase, the saved tone, then spawns
 * run_generation with the chosen settings. run_generation calls the generate function, retries
 * once after a 401 with a token fetched from the main page, and hands the result to finish. The
 * current handle lives in CurrentGenerationTask, and replaced handles are kept in `superseded` so
 * that stop_generation can abort them all.
 */
#include "rephrase/generation.hpp"

#include <utility>

#include "app/launch_options.hpp"
#include "app/names.hpp"
#include "parlune/shell/log.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/popup_events.hpp"
#include "rephrase/saved_tone.hpp"

namespace parlune {

namespace {

rt::Task<GenerateResult> call_backend(const GenerationInput& input, std::optional<std::string> token) {
  return request_generate({.app = input.app,
                           .request_id = input.request_id,
                           .text = input.text,
                           .mode = input.mode,
                           .source = std::string(source_name(input.source)),
                           .previous_output = input.previous_output,
                           .language = input.language,
                           .tone = input.tone,
                           .token = std::move(token)});
}

// True only for an error whose kind is Status with code 401; transport and too-long errors give
// none from status_code and so never match.
bool is_unauthorized(const GenerateResult& result) {
  return !result && result.error().status_code() == std::optional<std::uint16_t>(401);
}

// Asks the main page for a fresh token and waits for it; none when the page answers null, goes
// away, stays silent past the deadline, or cannot be told.
rt::Task<std::optional<std::string>> force_refresh(const shell::App& app, rt::Duration deadline) {
  // Each refresh gets its own id, so the main page's answer reaches this waiter through the
  // PendingRefreshes table; the entry is erased on every exit path, so the table does not keep it.
  const std::uint64_t refresh_id = app.state<RefreshIds>().take();
  auto [sender, receiver] = rt::oneshot<std::optional<std::string>>();
  auto& pending = app.state<PendingRefreshes>();
  pending.with([&](auto& table) { table.insert_or_assign(refresh_id, std::move(sender)); });
  auto remove_entry = [&] { pending.with([&](auto& table) { table.erase(refresh_id); }); };

  auto asked = app.emit_to(kMainWindow, events::kForceRefresh, serialize_request_id_entry(refresh_id).text());
  if (!asked) {
    remove_entry();
    co_return std::nullopt;
  }
  auto answer = co_await receiver.recv_for(deadline);
  remove_entry();
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

void finish(const GenerationInput& input, const GenerateResult& result) {
  const auto& app = input.app;
  const std::uint64_t id = input.request_id;
  if (result) {
    // The flag is false for a complete answer, which also carries its language, and true for an
    // incomplete one, which carries none.
    if (auto* complete = std::get_if<GenerateOutcome::Complete>(&result->value))
      log_emit_failure("rephrase done", emit_rephrase_done(app, id, false, complete->language));
    else
      log_emit_failure("rephrase done", emit_rephrase_done(app, id, true, std::nullopt));
    return;
  }
  const GenerateError& error = result.error();
  if (is_unauthorized(result)) {
    // The sign-in has to be repeated: the account page replaces the popup, which gets no closing event.
    clear_auth_token(app);
    prompt_sign_in(app);
  } else if (auto* too_long = std::get_if<GenerateError::TooLong>(&error.value)) {
    log_emit_failure("rephrase tooLong",
                     emit_popup_event(app, events::kTooLong, too_long_payload(id, too_long->limit, too_long->length)));
  } else {
    log_emit_failure("rephrase error", emit_popup_event(app, events::kError, error_payload(id, error.display_text())));
  }
}

}  // namespace

rt::Task<void> run_generation(GenerationInput input, GenerationSettings settings) {
  // An empty generate function means the real backend, so setup and tests only fill it when they
  // replace it.
  if (!settings.generate) settings.generate = call_backend;
  GenerateResult result = co_await settings.generate(input, input.token);
  // There is only one retry: a second 401, or a refresh that yields no token, leaves the 401 to
  // finish, which clears the token and prompts sign-in.
  if (is_unauthorized(result)) {
    // The task only uses the fresh token; `resolve_force_refresh` has already stored it.
    if (auto fresh = co_await force_refresh(input.app, settings.refresh_deadline))
      result = co_await settings.generate(input, std::move(fresh));
  }
  finish(input, result);
}

void start_generation(App app, std::uint64_t request_id, std::string_view mode, RequestSource source,
                      std::string text, std::optional<std::string> previous_output,
                      std::optional<std::string> language) {
  // In mock mode no token is read or needed; outside it, a missing token ends here with the
  // sign-in prompt and nothing is spawned.
  const bool mock = mock_backend_enabled(app);
  auto token = mock ? std::nullopt : current_auth_token(app);
  if (!token && !mock) return prompt_sign_in(app);
  std::optional<std::string> tone;
  // Tone is read only in rephrase mode, so explain requests never carry one.
  if (mode == kRephraseMode.mode) {
    auto saved = read_saved_tone();
    // An unreadable tone file does not stop the request; it goes out untoned, and the log says why.
    if (!saved) log::failure("saved tone not applied: {}", saved.error().message);
    if (saved) tone = std::move(*saved);
  }

  GenerationInput input{.app = app,
                        .request_id = request_id,
                        .text = std::move(text),
                        .mode = std::string(mode),
                        .source = source,
                        .previous_output = std::move(previous_output),
                        .tone = std::move(tone),
                        .token = std::move(token),
                        .language = std::move(language)};
  auto handle = rt::spawn(run_generation(std::move(input), app.state<ChosenGeneration>().get()));
  auto& current = app.state<CurrentGenerationTask>();
  auto replaced = current.replace(std::move(handle));
  if (!replaced || replaced->is_finished()) return;
  // Finished tasks are pruned first, then the replaced one is appended. With the limit of 2, a
  // third live predecessor pushes out the oldest: A and B live plus C leaves A to abort. The
  // aborts run after the lock is released.
  auto beyond = current.superseded.with([&](std::vector<rt::TaskHandle>& running) {
    std::erase_if(running, [](const rt::TaskHandle& task) { return task.is_finished(); });
    running.push_back(std::move(*replaced));
    std::vector<rt::TaskHandle> oldest;
    while (running.size() > kSupersededLimit) {
      oldest.push_back(std::move(running.front()));
      running.erase(running.begin());
    }
    return oldest;
  });
  for (const auto& task : beyond) task.abort();
}

void stop_generation(const App& app) {
  auto& current = app.state<CurrentGenerationTask>();
  if (auto handle = current.take()) handle->abort();
  // The list is swapped for an empty one under the lock, and its tasks are aborted after the lock
  // is released.
  auto superseded = current.superseded.with([](std::vector<rt::TaskHandle>& running) { return std::exchange(running, {}); });
  for (const auto& task : superseded) task.abort();
}

CommandResult stop_generation_command(const App& app, const Invocation&) {
  stop_generation(app);
  return answer_null();
}

}  // namespace parlune
