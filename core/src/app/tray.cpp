/*
 * Builds the status-bar item's menu, icon and tooltip in the interface locale and routes its
 * clicks. Each locale's texts come from fixed tables, chosen by exact tag, with English otherwise.
 * The menu is rebuilt from `UpdateState` (the offered version, the version whose installation
 * failed and the `installing` flag), so every refresh reflects the offer as it stands.
 * `follow_locale_and_updates` registers the refresh for locale changes and `show_update_change`
 * for each step of the update offer. When the item with `kTrayId` does not exist, these handlers
 * do nothing.
 */
#include "app/tray.hpp"

#include <fmt/format.h>

#include "app/locale.hpp"
#include "app/main_window.hpp"
#include "app/update_offer.hpp"
#include "parlune/shell/log.hpp"
#include "support/files.hpp"

namespace parlune {

namespace {

// The tables below fill these fields by position, so their order must match the order of the
// strings in each table.
struct MenuTexts {
  std::string_view update_to;  // followed by the version
  std::string_view retry_update_to;  // followed by the version, after its installation failed
  std::string_view downloading;
  std::string_view account;
  std::string_view shortcuts;
  std::string_view feedback;
  std::string_view quit;
};

constexpr MenuTexts kEnglish{"Update to v", "Try again: update to v", "Downloading update\u2026", "Account", "Shortcuts", "Send Feedback",
                             "Quit"};
constexpr MenuTexts kFrench{"Mettre à jour vers v", "Réessayer : mettre à jour vers v", "Téléchargement de la mise à jour\u2026", "Compte",
                            "Raccourcis", "Envoyer un retour", "Quitter"};
constexpr MenuTexts kSpanish{"Actualizar a v", "Reintentar: actualizar a v", "Descargando actualización\u2026", "Cuenta", "Atajos",
                             "Enviar comentarios", "Salir"};
constexpr MenuTexts kPortuguese{"Atualizar para v", "Tentar de novo: atualizar para v", "Baixando atualização\u2026", "Conta", "Atalhos",
                                "Enviar feedback", "Sair"};

// The warning sign and one space, without a variation selector.
constexpr std::string_view kUpdatePrefix = "\u26A0 ";

// Matches whole tags only, so "pt", "pt-PT" or "fr-CA" all get English.
const MenuTexts& texts_for(std::string_view locale) {
  if (locale == "pt-BR") return kPortuguese;
  if (locale == "fr") return kFrench;
  if (locale == "es") return kSpanish;
  return kEnglish;
}

}  // namespace

namespace {

std::string_view update_tooltip(std::string_view locale) {
  if (locale == "pt-BR") return "Atualização disponível";
  if (locale == "fr") return "Mise à jour disponible";
  if (locale == "es") return "Actualización disponible";
  return "Update available";
}

// Filled by position like `MenuTexts`; the restart text tells the user the update is installed,
// because `Restart` means the new file is already in place.
struct FailureTexts {
  std::string_view download, refused, write, withdrawn, changed, restart, other;
};

constexpr FailureTexts kEnglishFailures{
    "Update failed: the download did not complete",
    "Update refused: the download is not a genuine release",
    "Update failed: the program's folder cannot be written",
    "Update withdrawn: the server no longer offers it",
    "Update changed: the server now offers another version",
    "Update installed: quit and start Parlune again to use it",
    "Update failed"};
constexpr FailureTexts kFrenchFailures{
    "Échec de la mise à jour : le téléchargement n'a pas abouti",
    "Mise à jour refusée : le téléchargement n'est pas une version authentique",
    "Échec de la mise à jour : le dossier du programme n'est pas modifiable",
    "Mise à jour retirée : le serveur ne la propose plus",
    "Mise à jour changée : le serveur propose une autre version",
    "Mise à jour installée : quittez et relancez Parlune pour l'utiliser",
    "Échec de la mise à jour"};
constexpr FailureTexts kSpanishFailures{
    "La actualización falló: la descarga no se completó",
    "Actualización rechazada: la descarga no es una versión auténtica",
    "La actualización falló: no se puede escribir en la carpeta del programa",
    "Actualización retirada: el servidor ya no la ofrece",
    "Actualización cambiada: el servidor ofrece ahora otra versión",
    "Actualización instalada: cierra y vuelve a abrir Parlune para usarla",
    "La actualización falló"};
constexpr FailureTexts kPortugueseFailures{
    "A atualização falhou: o download não foi concluído",
    "Atualização recusada: o download não é uma versão autêntica",
    "A atualização falhou: não é possível gravar na pasta do programa",
    "Atualização retirada: o servidor não a oferece mais",
    "Atualização alterada: o servidor agora oferece outra versão",
    "Atualização instalada: feche e abra o Parlune novamente para usá-la",
    "A atualização falhou"};

// `Other` leaves the switch and falls through to `texts.other`, as would any value not listed.
std::string_view failure_tooltip(InstallFailure reason, std::string_view locale) {
  const FailureTexts& texts = locale == "pt-BR" ? kPortugueseFailures
                              : locale == "fr"  ? kFrenchFailures
                              : locale == "es"  ? kSpanishFailures
                                                : kEnglishFailures;
  switch (reason) {
    case InstallFailure::Download: return texts.download;
    case InstallFailure::Refused: return texts.refused;
    case InstallFailure::Write: return texts.write;
    case InstallFailure::Withdrawn: return texts.withdrawn;
    case InstallFailure::Changed: return texts.changed;
    case InstallFailure::Restart: return texts.restart;
    case InstallFailure::Other: break;
  }
  return texts.other;
}

// Failures are only logged, so a caller never stops over a tooltip.
void set_tray_tooltip(shell::Tray& tray, std::string_view text) {
  if (auto set = tray.set_tooltip(std::string(text)); !set)
    log::failure("failed to set update tray tooltip: {}", set.error().message);
}

// When decoding fails, the previous icon stays. The symbolic flag is set whenever decoding
// succeeds, even if `set_icon` failed, and its result is ignored.
void set_tray_icon(shell::Tray& tray, std::span<const std::uint8_t> png) {
  if (auto icon = shell::Image::from_png(png); !icon) {
    log::failure("failed to decode update tray icon: {}", icon.error().message);
  } else {
    if (auto set = tray.set_icon(std::move(*icon)); !set)
      log::failure("failed to set update tray icon: {}", set.error().message);
    // The indicator shows the glyph as drawn; the flag only keeps the icon's role.
    (void)tray.set_icon_symbolic(true);
  }
}

// Stops at the first entry that cannot be added and returns that error; entries added before it
// stay in the menu, but the callers then drop the whole menu.
shell::Result<void> append_all(shell::Menu& menu, std::initializer_list<shell::MenuEntry> entries) {
  for (const auto& entry : entries)
    if (auto added = menu.append(entry); !added) return added;
  return {};
}

}  // namespace

// The update item comes first, followed by a separator, and only while a version is offered. For
// example, with version "1.4.0" and a failed version "1.4.0" it reads "⚠ Try again: update to
// v1.4.0". With no failed version, or a different one, it reads "⚠ Update to v1.4.0".
shell::Result<shell::Menu> build_tray_menu(const shell::App& app, std::string_view locale) {
  const MenuTexts& texts = texts_for(locale);
  auto& update = app.state<UpdateState>();
  shell::Menu menu;
  if (auto version = update.version.get()) {
    // The flag is read apart from the version, so the two may be a moment apart; the next rebuild
    // catches up.
    const std::string_view offer = update.failed_version.get() == version ? texts.retry_update_to : texts.update_to;
    // While an installation runs, the item keeps the id "update" but shows the downloading text
    // and carries false where the other items carry true.
    shell::MenuItem item = update.installing.load()
                               ? shell::MenuItem{"update", std::string(texts.downloading), false}
                               : shell::MenuItem{"update", fmt::format("{}{}{}", kUpdatePrefix, offer, *version), true};
    if (auto added = append_all(menu, {std::move(item), shell::MenuSeparator{}}); !added)
      return std::unexpected(added.error());
  }
  // The four fixed items appear in every menu; their ids are the ones `on_tray_menu_event`
  // dispatches on.
  auto added = append_all(menu, {shell::MenuItem{"account", std::string(texts.account), true},
                                 shell::MenuItem{"shortcuts", std::string(texts.shortcuts), true},
                                 shell::MenuItem{"feedback", std::string(texts.feedback), true},
                                 shell::MenuItem{"quit", std::string(texts.quit), true}});
  if (!added) return std::unexpected(added.error());
  return menu;
}

// Without the status-bar item this is a no-op. A menu that fails to build or to install leaves the
// old menu in place.
void refresh_tray_menu(const shell::App& app, std::string_view locale) {
  auto tray = app.tray_by_id(kTrayId);
  if (!tray) return;
  auto menu = build_tray_menu(app, locale);
  if (!menu) {
    log::failure("failed to build tray menu for {}: {}", locale, menu.error().message);
    return;
  }
  if (auto set = tray->set_menu(std::move(*menu)); !set)
    log::failure("failed to refresh tray menu: {}", set.error().message);
}

namespace {

// What the item shows of each step of the update offer: the update icon and tooltip and the menu's
// item for an offer, the plain icon once it is withdrawn, the reason in the tooltip after a failed
// installation, and the menu's item while one runs and after.
void show_update_change(const App& app, const UpdateChange& change) {
  // A change that arrives before the item exists is dropped, not replayed.
  auto tray = app.tray_by_id(kTrayId);
  if (!tray) return;
  switch (change.kind) {
    case UpdateChange::Kind::Offered:
      set_tray_icon(*tray, tray_update_icon_png());
      set_tray_tooltip(*tray, update_tooltip(current_locale()));
      refresh_tray_menu(app, current_locale());
      break;
    // Only the icon goes back; the tooltip and the menu are left as they were.
    case UpdateChange::Kind::Withdrawn: set_tray_icon(*tray, tray_icon_png()); break;
    case UpdateChange::Kind::InstallFailed:
      // The menu is not touched here; the `InstallEnded` change refreshes it.
      set_tray_tooltip(*tray, failure_tooltip(change.reason, current_locale()));
      break;
    case UpdateChange::Kind::InstallStarted:
    case UpdateChange::Kind::InstallEnded: refresh_tray_menu(app, current_locale()); break;
  }
}

}  // namespace

// The locale listener receives the new locale and passes it straight to `refresh_tray_menu`, which
// takes the same arguments.
void follow_locale_and_updates(const App& app) {
  app.state<LocaleChanges>().add(refresh_tray_menu);
  app.state<UpdateState>().changes.add(show_update_change);
}

// Unknown ids are ignored. For account, shortcuts and feedback, the item id is also the page
// passed to `navigate`. "update" hands the installation to `install_update_from_tray` rather than
// waiting for it here.
void on_tray_menu_event(const shell::App& app, const shell::MenuEvent& event) {
  const std::string& id = event.id;
  if (id == "quit") {
    app.exit(0);
  } else if (id == "account" || id == "shortcuts" || id == "feedback") {
    navigate(app, id, std::nullopt);
  } else if (id == "update") {
    install_update_from_tray(app);
  }
}

}  // namespace parlune
