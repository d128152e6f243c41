/*
 * Chooses the interface locale, builds the status-bar menu in it and acts on its clicks.
 * current_locale prefers the stored locale setting and otherwise maps the session's environment
 * onto the four supported codes. set_locale stores a new code and passes it straight to
 * refresh_tray_menu, which builds through build_tray_menu and texts_for and replaces the tray's
 * menu. Menu clicks go to on_tray_menu_event, which either exits or calls navigate to show the
 * main window and emit app:navigate with the page.
 */
#include "tray.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "files.hpp"
#include "json_writer.hpp"
#include "main_window.hpp"
#include "text.hpp"
#include "update.hpp"

namespace parlune {

namespace {

constexpr std::string_view kLocaleFile = "locale";

// One set of menu labels per language; update_to is followed directly by the version number in the
// update item.
struct MenuTexts {
  std::string_view update_to;  // followed by the version
  std::string_view downloading;
  std::string_view account;
  std::string_view shortcuts;
  std::string_view feedback;
  std::string_view quit;
};

constexpr MenuTexts kEnglish{"Update to v", "Downloading update\u2026", "Account", "Shortcuts", "Send Feedback",
                             "Quit"};
constexpr MenuTexts kFrench{"Mettre à jour vers v", "Téléchargement de la mise à jour\u2026", "Compte",
                            "Raccourcis", "Envoyer un retour", "Quitter"};
constexpr MenuTexts kSpanish{"Actualizar a v", "Descargando actualización\u2026", "Cuenta", "Atajos",
                             "Enviar comentarios", "Salir"};
constexpr MenuTexts kPortuguese{"Atualizar para v", "Baixando atualização\u2026", "Conta", "Atalhos",
                                "Enviar feedback", "Sair"};

// The warning sign and one space, without a variation selector.
constexpr std::string_view kUpdatePrefix = "\u26A0 ";

// Exact, case-sensitive match on the codes: "pt", "FR" or any other text gets English.
const MenuTexts& texts_for(std::string_view locale) {
  if (locale == "pt-BR") return kPortuguese;
  if (locale == "fr") return kFrench;
  if (locale == "es") return kSpanish;
  return kEnglish;
}

}  // namespace

// A POSIX locale name as a language tag ("fr_CA.UTF-8" → "fr-CA"); none for "C", "POSIX" or empty.
std::optional<std::string> language_tag(std::string_view name) {
  // Cuts at the codeset or modifier, so "de_DE@euro" becomes "de_DE". With neither, find_first_of
  // gives npos and the whole name stays. "C.UTF-8" is cut to "C" and rejected below.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

// The first preferred language of the session: LANGUAGE's first entry, then LC_ALL, LC_MESSAGES, LANG.
std::optional<std::string> system_language() {
  // A variable that is unset, empty, or names "C" or "POSIX" does not end the search; the next one
  // is tried.
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value) continue;
    std::string_view text = value;
    // LANGUAGE is a colon-separated list and only its first entry counts: "fr:en" gives "fr", and
    // ":fr" moves on to LC_ALL.
    if (std::string_view(variable) == "LANGUAGE") text = text.substr(0, text.find(':'));
    if (auto tag = language_tag(text)) return tag;
  }
  return std::nullopt;
}

namespace {

// Maps any language tag onto a supported code. "PT_br" is lowered to "pt_br", and its primary
// subtag "pt" gives "pt-BR". "fr-CA" gives "fr" and "de-AT" gives "en".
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

// Stops at the first append that fails and returns its error. Entries already added stay in the
// menu, which build_tray_menu then discards.
shell::Result<void> append_all(shell::Menu& menu, std::initializer_list<shell::MenuEntry> entries) {
  for (const auto& entry : entries)
    if (auto added = menu.append(entry); !added) return added;
  return {};
}

}  // namespace

bool in_string_table(std::span<const std::string_view> table, std::string_view text) {
  for (std::string_view entry : table)
    if (entry == text) return true;
  return false;
}

std::string current_locale() {
  // A stored value is used only on an exact match, so an unreadable file, or one holding " fr",
  // falls back to the system language.
  if (auto stored = read_setting_text(kLocaleFile); stored && in_string_table(SUPPORTED_LOCALES, *stored))
    return *stored;
  auto language = system_language();
  if (!language) return "en";
  return locale_from_language(*language);
}

CommandResult get_locale(const shell::App&, const shell::Invocation&) { return answer_string(current_locale()); }

CommandResult set_locale(const shell::App& app, const shell::Invocation& call) {
  auto argument = shell::arg_string(call, "locale");
  if (!argument) return answer_error(argument.error());
  // Trimming first lets a code with surrounding white space be accepted and stored bare, which
  // current_locale then matches exactly.
  std::string code(trim(*argument));
  if (!in_string_table(SUPPORTED_LOCALES, code)) return shell::fail(fmt::format("unsupported locale: {}", code));
  // The menu is rebuilt only after the write succeeded, so a failed write leaves the menu in the
  // old locale.
  if (auto written = write_setting(kLocaleFile, code); !written) return answer_error(written.error());
  refresh_tray_menu(app, code);
  return answer_null();
}

shell::Result<shell::Menu> build_tray_menu(const shell::App& app, std::string_view locale) {
  const MenuTexts& texts = texts_for(locale);
  auto& update = app.state<UpdateState>();
  shell::Menu menu;
  // The update item and a separator come first, but only while UpdateState holds a version. Its
  // third field is false only for the downloading label; the other label reads like "⚠ Update to
  // v2.1.0".
  if (auto version = update.version.get()) {
    // The flag is read apart from the version, so the two may be a moment apart; the next rebuild
    // catches up.
    shell::MenuItem item = update.installing.load()
                               ? shell::MenuItem{"update", std::string(texts.downloading), false}
                               : shell::MenuItem{"update", fmt::format("{}{}{}", kUpdatePrefix, texts.update_to, *version), true};
    if (auto added = append_all(menu, {std::move(item), shell::MenuSeparator{}}); !added)
      return std::unexpected(added.error());
  }
  auto added = append_all(menu, {shell::MenuItem{"account", std::string(texts.account), true},
                                 shell::MenuItem{"shortcuts", std::string(texts.shortcuts), true},
                                 shell::MenuItem{"feedback", std::string(texts.feedback), true},
                                 shell::MenuItem{"quit", std::string(texts.quit), true}});
  if (!added) return std::unexpected(added.error());
  return menu;
}

void refresh_tray_menu(const shell::App& app, std::string_view locale) {
  // Without the tray item there is nothing to refresh. A build or set failure is logged, and the
  // tray keeps its previous menu.
  auto tray = app.tray_by_id(TRAY_ID);
  if (!tray) return;
  auto menu = build_tray_menu(app, locale);
  if (!menu) {
    fmt::print(stderr, "failed to build tray menu for {}: {}\n", locale, menu.error().message);
    return;
  }
  if (auto set = tray->set_menu(std::move(*menu)); !set)
    fmt::print(stderr, "failed to refresh tray menu: {}\n", set.error().message);
}

void on_tray_menu_event(const shell::App& app, const shell::MenuEvent& event) {
  const std::string& id = event.id;
  if (id == "quit") {
    app.exit(0);
  } else if (id == "account" || id == "shortcuts" || id == "feedback") {
    navigate(app, id, std::nullopt);
  }
  // "update" starts the installation once the updater's installation routine is built; until then
  // the item is only shown, and its click is ignored like any unknown identifier.
}

void navigate(const shell::App& app, std::string_view page, std::optional<std::string_view> reason) {
  // Nothing is emitted if the main window cannot be shown. Otherwise, with no reason given, the
  // payload is {"page":"account","reason":null}.
  if (!show_main_window(app)) return;
  JsonObject payload;
  payload.add("page", page);
  if (reason)
    payload.add("reason", *reason);
  else
    payload.add_null("reason");
  if (auto emitted = app.emit("app:navigate", payload.text()); !emitted)
    fmt::print(stderr, "failed to emit app:navigate: {}\n", emitted.error().message);
}

}  // namespace parlune
