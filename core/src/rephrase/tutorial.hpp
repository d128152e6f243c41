#pragma once
// The hands-on tutorial of onboarding: the texts the tutorial page supplies and the canned result
// played back into the real popup for the picks of its own picker (tutorial_picker.hpp). No text
// leaves the machine and nothing is pasted.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "rephrase/popup.hpp"
#include "support/state.hpp"

namespace parlune {

struct TutorialData {
  std::string sample;    // the paragraph the user selects; the popup's source text
  std::string rephrase;  // streamed piece by piece when the user picks rephrase
  std::string explain;   // the explain result's JSON text, sent in one piece
  std::string language;  // the interface locale, the explain result's language

  friend bool operator==(const TutorialData&, const TutorialData&) = default;
};

// While it holds data the tutorial runs: chords do not capture while the main window is visible, and
// the picks the tutorial opens are played back.
struct Tutorial : Guarded<std::optional<TutorialData>> {};

// The playback's pacing.
inline constexpr std::chrono::milliseconds kTutorialExplainWait{900};
inline constexpr std::chrono::milliseconds kTutorialPieceGap{45};

Tutorial& tutorial_state(const App& app);
std::optional<TutorialData> current_tutorial_data(const App& app);

// The `tutorial` argument: absent or null is none; an object of the four string keys, or an array of
// exactly four strings in field order; anything else fails with the shell's argument error.
shell::Result<std::optional<TutorialData>> read_tutorial_argument(const Invocation& call);

// Plays the tutorial pick `request_id` back: the popup at `anchor`, `rephrase:loading`, `tutorial:picked`, then the
// canned stream, which becomes the current generation task.
CommandResult choose_tutorial_action(const App& app, std::uint64_t request_id, std::string_view mode,
                                     WindowAnchor anchor);

// The canned result: an explanation in one piece after kTutorialExplainWait; a rephrasing cut after
// every space, kTutorialPieceGap between pieces. Ends with `rephrase:done`; an abort stops it at its
// next wait.
rt::Task<void> run_tutorial_stream(App app, std::uint64_t request_id, bool explain, std::string rephrase,
                                   std::string explain_text, std::string language);

// Commands.
CommandResult set_tutorial(const App& app, const Invocation& call);
CommandResult tutorial_accept(const App& app, const Invocation& call);

}  // namespace parlune
