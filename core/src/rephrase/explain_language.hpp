#pragma once
// The language the popup chose for a short explanation; the explanation starts once it is known.

#include "app/commands.hpp"

namespace parlune {

CommandResult confirm_explain_language(const App& app, const Invocation& call);

}  // namespace parlune
