#include "app/tray.hpp"

#include <fmt/format.h>

#include "app/main_window.hpp"
#include "app/update.hpp"
#include "parlune/shell/log.hpp"
#include "support/files.hpp"

namespace parlune {

namespace {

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

const MenuTexts& texts_for(std::string_view locale) {
  if (locale == "pt-BR") return kPortuguese;
  if (locale == "fr") return kFrench;
  if (locale == "es") return kSpanish;
  return kEnglish;
}

}  // namespace

namespace {

shell::Result<void> append_all(shell::Menu& menu, std::initializer_list<shell::MenuEntry> entries) {
  for (const auto& entry : entries)
    if (auto added = menu.append(entry); !added) return added;
  return {};
}

}  // namespace

shell::Result<shell::Menu> build_tray_menu(const shell::App& app, std::string_view locale) {
  const MenuTexts& texts = texts_for(locale);
  auto& update = app.state<UpdateState>();
  shell::Menu menu;
  if (auto version = update.version.get()) {
    // The flag is read apart from the version, so the two may be a moment apart; the next rebuild
    // catches up.
    const std::string_view offer = update.failed_version.get() == version ? texts.retry_update_to : texts.update_to;
    shell::MenuItem item = update.installing.load()
                               ? shell::MenuItem{"update", std::string(texts.downloading), false}
                               : shell::MenuItem{"update", fmt::format("{}{}{}", kUpdatePrefix, offer, *version), true};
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
