/*
 * Looks up a mode row by name, with every name but the explain mode's falling back to rephrase,
 * and names request sources.
 */
#include "rephrase/modes.hpp"

namespace parlune {

const ModeInfo& mode_row(std::string_view name) { return name == kExplainMode.mode ? kExplainMode : kRephraseMode; }

std::string_view source_name(RequestSource source) {
  switch (source) {
    case RequestSource::Picker: return "picker";
    case RequestSource::Direct: return "direct";
    case RequestSource::Replay: return "replay";
  }
  // Reached only for a value outside the three listed enumerators.
  return "picker";
}

}  // namespace parlune
