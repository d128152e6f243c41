#include "app/locale.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "parlune/shell/log.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace parlune {

constexpr log::Topic kLocaleLog{"interface locale"};

namespace {

std::string locale_from_language(std::string_view language) {
  // ASCII lower-casing is enough: no other character lower-cases into the ASCII letters compared
  // below, nor into "-" or "_".
  std::string lower(language);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view primary = std::string_view(lower).substr(0, lower.find_first_of("-_"));
  if (primary == "en" || primary == "fr" || primary == "es") return std::string(primary);
  if (primary == "pt") return "pt-BR";  // Portuguese of any region
  return "en";
}

}  // namespace

// A POSIX locale name as a language tag ("fr_CA.UTF-8" → "fr-CA"); none for "C", "POSIX" or empty.
std::optional<std::string> language_tag(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

// The first preferred language of the session: LANGUAGE's first entry, then LC_ALL, LC_MESSAGES, LANG.
std::optional<std::string> system_language() {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value) continue;
    std::string_view text = value;
    if (std::string_view(variable) == "LANGUAGE") text = text.substr(0, text.find(':'));
    if (auto tag = language_tag(text)) return tag;
  }
  return std::nullopt;
}

bool in_string_table(std::span<const std::string_view> table, std::string_view text) {
  for (std::string_view entry : table)
    if (entry == text) return true;
  return false;
}

std::string current_locale() {
  auto stored = read_setting_text(kLocaleFile);
  if (!stored) kLocaleLog.failure("{}", stored.error().message);
  if (stored && *stored && in_string_table(kSupportedLocales, **stored)) return **stored;
  auto language = system_language();
  if (!language) return "en";
  return locale_from_language(*language);
}

CommandResult get_locale(const shell::App&, const shell::Invocation&) { return answer_string(current_locale()); }

CommandResult set_locale(const shell::App& app, const shell::Invocation& call) {
  auto argument = shell::arg_string(call, "locale");
  if (!argument) return answer_error(argument.error());
  std::string code(trim(*argument));
  if (!in_string_table(kSupportedLocales, code)) return shell::fail(fmt::format("unsupported locale: {}", code));
  if (auto written = write_setting(kLocaleFile, code); !written) return answer_error(written.error());
  app.state<LocaleChanges>().notify(app, code);
  return answer_null();
}

}  // namespace parlune
