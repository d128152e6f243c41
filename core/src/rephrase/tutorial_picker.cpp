#include "rephrase/tutorial_picker.hpp"

#include "rephrase/capture.hpp"
#include "rephrase/picker.hpp"
#include "rephrase/request.hpp"
#include "rephrase/tutorial.hpp"

namespace parlune {

namespace {

// The pointer in whole units, as the capture takes it; the simulator is discarded at once.
shell::Result<shell::LogicalPosition> pointer_now(const App& app) {
  auto input = app.create_input_simulator();
  if (!input) return std::unexpected(input.error());
  auto pointer = (*input)->pointer_position();
  if (!pointer) return std::unexpected(pointer.error());
  return whole_pixels(*pointer);
}

}  // namespace

CommandResult tutorial_open_picker(const App& app, const Invocation&) {
  auto data = current_tutorial_data(app);
  if (!data) return answer_null();
  // The sample stands in for the selection: nothing is copied and the clipboard is left alone.
  auto point = pointer_now(app);
  if (!point) return answer_error(point.error());
  const std::uint64_t request_id = take_request_id(app);
  if (auto opened = open_picker(app, request_id, std::move(data->sample), true, point->x, point->y); !opened)
    return answer_error(opened.error());
  return answer_null();
}

}  // namespace parlune
