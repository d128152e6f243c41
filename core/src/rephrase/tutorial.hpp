#pragma once
// The tutorial texts that the onboarding page supplies.

#include <optional>
#include <string>

#include "support/state.hpp"

namespace parlune {

struct TutorialData {
  std::string sample;
  std::string rephrase;
  std::string explain;
  std::string language;
};

struct Tutorial : Guarded<std::optional<TutorialData>> {};

}  // namespace parlune
