/*
 * Parses the tutorial data the main page sends, stores it in the Tutorial state, and plays back a
 * canned result for the tutorial's picks instead of calling the backend. read_tutorial_argument
 * accepts an object keyed by kFields or a four-element array. Both forms are checked by
 * from_fields, with errors worded in the shell's argument style. choose_tutorial_action shows the
 * popup and emits loading and tutorial:picked. It then spawns run_tutorial_stream and stores its
 * handle as the current generation task. The stream sends chunks and a final done event, logging
 * any send failure.
 */
#include "rephrase/tutorial.hpp"

#include <array>

#include <fmt/format.h>

#include "app/names.hpp"
#include "parlune/shell/log.hpp"
#include "rephrase/generate_client.hpp"
#include "rephrase/generation.hpp"
#include "rephrase/modes.hpp"
#include "rephrase/popup_events.hpp"
#include "support/text.hpp"

namespace parlune {

namespace {

using shell::Json;

// Field names in TutorialData order; the array form and from_fields both rely on this index order.
constexpr std::array<std::string_view, 4> kFields = {"sample", "rephrase", "explain", "language"};

// How the argument errors name a value that has the wrong type.
std::string kind_of(const Json& value) {
  // dump keeps JSON quoting, so 3 gives "integer `3`" and the string hi gives "string \"hi\"".
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return fmt::format("string {}", value.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Any other JSON type, such as binary, falls back to the generic word.
    default: return "value";
  }
}

shell::Error invalid_type(const Invocation& call, const Json& value, std::string_view expected) {
  return shell::invalid_argument(call, "tutorial", fmt::format("invalid type: {}, expected {}", kind_of(value), expected));
}

shell::Result<TutorialData> from_fields(const Invocation& call, const std::array<const Json*, 4>& fields) {
  std::array<std::string, 4> texts;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Fields are checked in order, so only the first missing or non-string one is reported.
    if (!fields[i]) return std::unexpected(shell::invalid_argument(call, "tutorial", fmt::format("missing field `{}`", kFields[i])));
    if (!fields[i]->is_string()) return std::unexpected(invalid_type(call, *fields[i], "a string"));
    texts[i] = fields[i]->get<std::string>();
  }
  return TutorialData{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3])};
}

shell::Result<TutorialData> from_object(const Invocation& call, const Json& object) {
  // Keys not found stay null pointers, which from_fields reports as missing; extra keys are
  // ignored.
  std::array<const Json*, 4> fields{};
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto found = object.find(kFields[i]);
    if (found != object.end()) fields[i] = &*found;
  }
  return from_fields(call, fields);
}

shell::Result<TutorialData> from_array(const Invocation& call, const Json& array) {
  // Lengths are checked both ways so that exactly four elements reach the indexing below: 3
  // elements report "invalid length 3", and 5 report that fewer were expected.
  if (array.size() < kFields.size())
    return std::unexpected(shell::invalid_argument(
        call, "tutorial", fmt::format("invalid length {}, expected struct TutorialData with 4 elements", array.size())));
  if (array.size() > kFields.size())
    return std::unexpected(shell::invalid_argument(
        call, "tutorial", fmt::format("invalid length {}, expected fewer elements in array", array.size())));
  return from_fields(call, {&array[0], &array[1], &array[2], &array[3]});
}

// The tutorial events go to every page, through the main window: without one there is no page to
// tell, and nothing to report.
shell::Result<void> tell_tutorial_page(const App& app, std::string_view event) {
  if (!app.window(kMainWindow)) return {};
  return app.emit(event, "null");
}

}  // namespace

Tutorial& tutorial_state(const App& app) { return app.state<Tutorial>(); }

std::optional<TutorialData> current_tutorial_data(const App& app) { return tutorial_state(app).get(); }

shell::Result<std::optional<TutorialData>> read_tutorial_argument(const Invocation& call) {
  auto value = shell::arg_json(call, "tutorial");
  if (!value) return std::unexpected(value.error());
  // An absent argument and an explicit JSON null both mean no tutorial.
  if (!*value || (*value)->is_null()) return std::optional<TutorialData>();
  const Json& json = **value;
  // A string, number or boolean is refused here with an invalid type error naming the value.
  if (!json.is_object() && !json.is_array()) return std::unexpected(invalid_type(call, json, "struct TutorialData"));
  auto data = json.is_object() ? from_object(call, json) : from_array(call, json);
  if (!data) return std::unexpected(data.error());
  return std::optional<TutorialData>(std::move(*data));
}

CommandResult set_tutorial(const App& app, const Invocation& call) {
  auto data = read_tutorial_argument(call);
  if (!data) return answer_error(data.error());
  // Storing none ends the tutorial; choose_tutorial_action and tutorial_open_picker then find no
  // data.
  tutorial_state(app).set(std::move(*data));
  return answer_null();
}

CommandResult choose_tutorial_action(const App& app, std::uint64_t request_id, std::string_view mode, WindowAnchor anchor) {
  const ModeInfo& row = mode_row(mode);
  auto data = current_tutorial_data(app);
  if (!data) {
    // The tutorial ended while the picker was up: nothing to play back.
    if (auto picker = app.window(kPickerWindow)) (void)picker->hide();
    return answer_null();
  }
  // Each step must succeed before the next; a failure answers an error before any stream is
  // spawned.
  if (auto shown = show_popup(app, anchor); !shown) return answer_error(shown.error());
  if (auto loading = emit_rephrase_loading(app, request_id, row, data->sample, true); !loading)
    return answer_error(loading.error());
  // Failing to tell the tutorial page is only logged: the playback still starts.
  if (auto told = tell_tutorial_page(app, events::kTutorialPicked); !told)
    log::failure("failed to emit tutorial:picked: {}", told.error().message);
  // Only the explain mode plays the one-piece explanation; any other mode streams the rephrasing.
  // The texts are moved out of the local data read above.
  auto handle = rt::spawn(run_tutorial_stream(app, request_id, row == kExplainMode, std::move(data->rephrase),
                                              std::move(data->explain), std::move(data->language)));
  // The handle replaced is dropped, not aborted: the popup ignores that request's events.
  app.state<CurrentGenerationTask>().set(std::move(handle));
  return answer_null();
}

namespace {

// A piece that cannot be sent is only logged: the stream goes on.
void send_chunk(const App& app, std::uint64_t request_id, std::string_view text) {
  if (auto sent = emit_rephrase_chunk(app, request_id, text); !sent)
    log::failure("failed to emit tutorial chunk: {}", sent.error().message);
}

void send_done(const App& app, std::uint64_t request_id, const std::optional<std::string>& language) {
  if (auto sent = emit_rephrase_done(app, request_id, false, language); !sent)
    log::failure("failed to emit tutorial done: {}", sent.error().message);
}

}  // namespace

rt::Task<void> run_tutorial_stream(App app, std::uint64_t request_id, bool explain, std::string rephrase,
                                   std::string explain_text, std::string language) {
  if (explain) {
    // After kTutorialExplainWait, 900 ms, the whole explanation goes out in one chunk, then done
    // with the tutorial's language.
    co_await rt::sleep(kTutorialExplainWait);
    send_chunk(app, request_id, explain_text);
    send_done(app, request_id, language);
    co_return;
  }
  // first skips the gap before the opening piece, so for pieces "a " and "b " the chunks go out at
  // 0 ms and 45 ms, then done.
  bool first = true;
  for (std::string_view piece : split_after_spaces(rephrase)) {
    if (!first) co_await rt::sleep(kTutorialPieceGap);
    first = false;
    send_chunk(app, request_id, piece);
  }
  // A rephrasing ends with no language in its done event.
  send_done(app, request_id, std::nullopt);
}

CommandResult tutorial_accept(const App& app, const Invocation&) {
  // Accepting only tells the tutorial page; the answer is null even when the event fails.
  if (auto told = tell_tutorial_page(app, events::kTutorialAccepted); !told)
    log::failure("failed to emit tutorial:accepted: {}", told.error().message);
  return answer_null();
}

}  // namespace parlune
