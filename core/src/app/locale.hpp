#pragma once
// The interface locale: the four supported languages, the stored choice or the session's language
// mapped onto them, and the commands that read and change it.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "parlune/shell/app.hpp"
#include "support/state.hpp"

namespace parlune {

// The four interface languages, in this order.
inline constexpr std::array<std::string_view, 4> kSupportedLocales{"en", "fr", "es", "pt-BR"};

// Exact, case-sensitive membership.
bool in_string_table(std::span<const std::string_view> table, std::string_view text);

// The `locale` file when it holds one of the four codes, else the system's first preferred language
// mapped onto them, else "en". Read afresh at every use; never fails.
std::string current_locale();

// Told the new code after every stored change of the interface locale.
struct LocaleChanges : Listeners<const shell::App&, std::string_view> {};

// Commands: `get_locale` answers the interface locale; `set_locale` stores a supported code (trimmed)
// and tells the `LocaleChanges` listeners.
CommandResult get_locale(const shell::App& app, const shell::Invocation& call);
CommandResult set_locale(const shell::App& app, const shell::Invocation& call);

// A POSIX locale name as a language tag ("fr_CA.UTF-8" gives "fr-CA"); none for "C", "POSIX" or empty.
std::optional<std::string> language_tag(std::string_view name);
// The first language the session prefers: LANGUAGE's first entry, then LC_ALL, LC_MESSAGES, LANG.
std::optional<std::string> system_language();

}  // namespace parlune
