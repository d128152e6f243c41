// The interface locale, `get_locale` / `set_locale`, the status-bar menu, its clicks and `navigate`.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/context.hpp"
#include "app/locale.hpp"
#include "app/main_window.hpp"
#include "app/tray.hpp"
#include "app/update_offer.hpp"
#include "fixtures/temp_home.hpp"
#include "fixtures/test_app.hpp"
#include "parlune/shell/headless.hpp"
#include "parlune/shell/pages.hpp"
#include "rephrase/capture.hpp"
#include "startup.hpp"
#include "support/state.hpp"

namespace parlune {
namespace {

namespace fs = std::filesystem;

// An application with the status-bar item in place, its settings in a fresh temporary directory
// and no language variables set.
class TrayTest : public ::testing::Test {
 protected:
  // Clears every language variable first, so that only what a test sets decides the locale and the
  // host's own LANG cannot leak in; the tests that count menus take the single menu present after
  // this setup as their starting point of one.
  void SetUp() override {
    for (const char* name : testing::kLanguageVariables) home_.env().set(name, std::nullopt);
    auto built = testing::assemble_app(backend_);
    ASSERT_TRUE(built) << built.error().message;
    app_.emplace(*built);
    auto icon = shell::Image::from_png(tray_icon_png());
    ASSERT_TRUE(icon);
    shell::TrayOptions options;
    options.id = "main-tray";
    options.icon = *icon;
    // The id "main-tray" must match the one `latest_menu` and `menus_set` look up, or those
    // helpers would find no tray state.
    ASSERT_TRUE(app_->create_tray(std::move(options)));
    follow_locale_and_updates(*app_);
  }
  // The locale file sits directly in the app directory; `current_locale` and `set_locale` are
  // checked against this path.
  fs::path locale_file() const { return home_.app_dir() / "locale"; }
  void write_locale_file(std::string_view content) {
    // A fresh temporary home may not have the app directory yet, so it is created before writing.
    fs::create_directories(locale_file().parent_path());
    // Binary mode writes the content byte for byte, so cases such as "pt-BR\n" keep their newline
    // and exercise the trimming.
    std::ofstream(locale_file(), std::ios::binary) << content;
  }
  // Answers nullopt when the file does not exist, so a test can tell "never written" apart from
  // "written empty".
  std::optional<std::string> read_locale_file() const {
    std::ifstream in(locale_file(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The last menu put on the item is the current one; each entry is described as "id|text|on" or
  // "id|text|off", and a separator as "---".
  std::vector<std::string> latest_menu() const { return testing::describe_menu(backend_->tray_state("main-tray")->menus.back()); }
  // Grows by one each time a menu is put on the item, so a test can check whether a call rebuilt
  // the menu at all.
  std::size_t menus_set() const { return backend_->tray_state("main-tray")->menus.size(); }
  // Keeps only the "app:navigate" emits, in the order they were sent.
  std::vector<shell::EmitRecord> navigations() const {
    std::vector<shell::EmitRecord> found;
    for (auto& record : backend_->emitted())
      if (record.event == "app:navigate") found.push_back(record);
    return found;
  }

  testing::TempHome home_{testing::TempHome::Config::OwnDirectory};
  std::shared_ptr<shell::HeadlessBackend> backend_ = std::make_shared<shell::HeadlessBackend>();
  // Optional because the app can only be built in SetUp, after the backend exists and the language
  // variables are cleared.
  std::optional<shell::App> app_;
};

// A nullopt file means no locale file is written; a nullopt variable means the variable is unset,
// which differs from set to "".
struct LocaleCase {
  std::optional<std::string> file;
  std::optional<std::string> language, lc_all, lc_messages, lang;
  std::string expected;
};

TEST_F(TrayTest, CurrentLocaleFromTheFileOrTheSystemLanguage) {
  using std::nullopt;
  // The file wins only when, once trimmed, it is exactly one of the supported codes, so "pt-br"
  // and "PT-BR" fall through to the environment. Otherwise LANGUAGE, LC_ALL, LC_MESSAGES and LANG
  // are read in that order, skipping "", "C" and "POSIX". For example, with LANGUAGE "", LC_ALL
  // "C" and LC_MESSAGES "POSIX", LANG "fr_BE.UTF-8" gives "fr"; any Portuguese maps to "pt-BR" and
  // unknown languages to "en".
  const LocaleCase cases[] = {
      // the system language, mapped onto the four codes
      {nullopt, "pt-PT", nullopt, nullopt, nullopt, "pt-BR"},
      {nullopt, "PT_br", nullopt, nullopt, nullopt, "pt-BR"},
      {nullopt, "es-419", nullopt, nullopt, nullopt, "es"},
      {nullopt, nullopt, nullopt, nullopt, "fr_CA.UTF-8", "fr"},
      {nullopt, "de-DE", nullopt, nullopt, nullopt, "en"},
      {nullopt, "fil", nullopt, nullopt, nullopt, "en"},
      {nullopt, "e", nullopt, nullopt, nullopt, "en"},
      {nullopt, nullopt, nullopt, nullopt, nullopt, "en"},
      // which variable speaks first; "C" and "POSIX" say nothing
      {nullopt, "fr:de", nullopt, nullopt, "es_ES.UTF-8", "fr"},
      {nullopt, nullopt, "es_MX.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "es"},
      {nullopt, nullopt, nullopt, "pt_PT@euro", "de_DE.UTF-8", "pt-BR"},
      {nullopt, "", "C", "POSIX", "fr_BE.UTF-8", "fr"},
      {nullopt, nullopt, "C.UTF-8", nullopt, nullopt, "en"},
      // a valid file wins, trimmed; anything else in it is ignored
      {"pt-BR\n", "de-DE", nullopt, nullopt, nullopt, "pt-BR"},
      {"  es \t", "fr", nullopt, nullopt, nullopt, "es"},
      {"pt-br", "fr", nullopt, nullopt, nullopt, "fr"},
      {"PT-BR", "fr", nullopt, nullopt, nullopt, "fr"},
      {"de", "es", nullopt, nullopt, nullopt, "es"},
      {"", "es", nullopt, nullopt, nullopt, "es"},
      {"fr\xff", "es", nullopt, nullopt, nullopt, "es"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "file " << c.file.value_or("(none)") << ", LANGUAGE "
                                      << c.language.value_or("-") << ", LC_ALL " << c.lc_all.value_or("-")
                                      << ", LC_MESSAGES " << c.lc_messages.value_or("-") << ", LANG "
                                      << c.lang.value_or("-"));
    // Removing the whole config root gives each case a clean start, so a file written by an
    // earlier case cannot decide a case that has none.
    fs::remove_all(home_.config_root());
    if (c.file) write_locale_file(*c.file);
    // Setting nullopt unsets the variable, so every case fixes all four variables no matter what
    // the previous case left.
    home_.env().set("LANGUAGE", c.language);
    home_.env().set("LC_ALL", c.lc_all);
    home_.env().set("LC_MESSAGES", c.lc_messages);
    home_.env().set("LANG", c.lang);
    // Each case gets a different answer from the same call, which shows `current_locale` reads the
    // file and the environment afresh each time.
    EXPECT_EQ(current_locale(), c.expected);
  }
}

TEST_F(TrayTest, GetLocaleAnswersTheCurrentLocale) {
  // With no file and no language variables the answer is "en"; the second call comes from
  // "picker", so any window label may ask.
  EXPECT_EQ(backend_->call("main", "get_locale").value, "en");
  write_locale_file("es");
  EXPECT_EQ(backend_->call("picker", "get_locale").value, "es");
}

TEST_F(TrayTest, SetLocaleWritesTheTrimmedCodeAndRebuildsTheMenu) {
  // The code arrives padded with spaces and a newline, and it is trimmed before it is checked and
  // before it is written.
  auto answer = backend_->call("main", "set_locale", R"({"locale":"  fr \n"})");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.value.is_null());
  // The file holds only the trimmed code, without a trailing newline.
  EXPECT_EQ(read_locale_file(), "fr");
  EXPECT_EQ(current_locale(), "fr");
  // The menu's first entry now reads in French, which proves the menu was rebuilt as part of the
  // call.
  EXPECT_EQ(latest_menu().front(), "account|Compte|on");
}

TEST_F(TrayTest, SetLocaleRefusals) {
  struct Case {
    std::string args;
    std::string error;
  };
  // The code is trimmed and then compared exactly and case-sensitively, and the error quotes the
  // trimmed value: "  FR " becomes "unsupported locale: FR".
  const Case cases[] = {
      {R"({"locale":"de"})", "unsupported locale: de"},
      {R"({"locale":""})", "unsupported locale: "},
      {R"({"locale":"  FR "})", "unsupported locale: FR"},
      {R"({"locale":"pt-br"})", "unsupported locale: pt-br"},
  };
  // An existing file lets the test show that a refused call leaves it untouched.
  write_locale_file("es");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = backend_->call("main", "set_locale", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, c.error);
  }
  EXPECT_FALSE(backend_->call("main", "set_locale", "{}").ok) << "the key is required";
  EXPECT_EQ(read_locale_file(), "es");
  // A count of one means only the menu from SetUp was ever set.
  EXPECT_EQ(menus_set(), 1u) << "the menu is not touched";
}

TEST_F(TrayTest, SetLocaleWithoutAWritableDirectory) {
  // Without XDG_CONFIG_HOME or HOME there is no config directory to find, and the call fails with
  // a fixed message.
  home_.env().set("XDG_CONFIG_HOME", std::nullopt);
  home_.env().set("HOME", std::nullopt);
  auto answer = backend_->call("main", "set_locale", R"({"locale":"es"})");
  EXPECT_EQ(answer.error, "no app config dir");

  // A file where the directory should be: the I/O error's own text comes back.
  std::ofstream(home_.root() / "blocker") << "";
  // Pointing XDG_CONFIG_HOME at a regular file makes creating the directory beneath it fail.
  home_.env().set("XDG_CONFIG_HOME", (home_.root() / "blocker").string());
  answer = backend_->call("main", "set_locale", R"({"locale":"es"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(answer.error.empty());
  // A failed write leaves the menu as it was.
  EXPECT_EQ(menus_set(), 1u);
}

// A nullopt version means no update is known, and `installing` tells whether one is being
// downloaded.
struct MenuCase {
  std::string locale;
  std::optional<std::string> version;
  bool installing;
  std::vector<std::string> menu;
};

TEST_F(TrayTest, MenuByLocaleAndUpdateState) {
  const std::vector<std::string> english{"account|Account|on", "shortcuts|Shortcuts|on",
                                         "feedback|Send Feedback|on", "quit|Quit|on"};
  // When an update is known, its item and a separator go in front of the four usual entries.
  auto with_update = [](std::string first, std::vector<std::string> rest) {
    rest.insert(rest.begin(), {std::move(first), "---"});
    return rest;
  };
  const std::vector<std::string> french{"account|Compte|on", "shortcuts|Raccourcis|on",
                                        "feedback|Envoyer un retour|on", "quit|Quitter|on"};
  const std::vector<std::string> spanish{"account|Cuenta|on", "shortcuts|Atajos|on",
                                         "feedback|Enviar comentarios|on", "quit|Salir|on"};
  const std::vector<std::string> portuguese{"account|Conta|on", "shortcuts|Atalhos|on",
                                            "feedback|Enviar feedback|on", "quit|Sair|on"};
  // The locale is matched exactly, so "EN", "de", "" and "pt" all give English. A known version
  // adds an enabled "Update to v…" item with a warning sign; while installing, that item is
  // disabled and reads "Downloading update…". Installing without a known version shows no update
  // item at all.
  const MenuCase cases[] = {
      {"en", std::nullopt, false, english},
      {"EN", std::nullopt, false, english},
      {"de", std::nullopt, false, english},
      {"", std::nullopt, false, english},
      {"pt", std::nullopt, false, english},
      {"fr", std::nullopt, false, french},
      {"es", std::nullopt, false, spanish},
      {"pt-BR", std::nullopt, false, portuguese},
      {"en", "1.2.0", false, with_update("update|\u26A0 Update to v1.2.0|on", english)},
      {"fr", "1.2.0", false, with_update("update|\u26A0 Mettre à jour vers v1.2.0|on", french)},
      {"es", "0.5.0-beta.1", false, with_update("update|\u26A0 Actualizar a v0.5.0-beta.1|on", spanish)},
      {"pt-BR", "2.0.0", false, with_update("update|\u26A0 Atualizar para v2.0.0|on", portuguese)},
      {"en", "1.2.0", true, with_update("update|Downloading update\u2026|off", english)},
      {"fr", "1.2.0", true, with_update("update|Téléchargement de la mise à jour\u2026|off", french)},
      {"es", "1.2.0", true, with_update("update|Descargando actualización\u2026|off", spanish)},
      {"pt-BR", "1.2.0", true, with_update("update|Baixando atualização\u2026|off", portuguese)},
      {"en", std::nullopt, true, english},  // installing without a known version shows nothing
  };
  // Every case writes both fields of the shared update state, so the result never depends on the
  // previous case.
  auto& update = app_->state<UpdateState>();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "locale '" << c.locale << "', version " << c.version.value_or("none")
                                      << (c.installing ? ", installing" : ""));
    update.version.set(c.version);
    update.installing = c.installing;
    auto menu = build_tray_menu(*app_, c.locale);
    ASSERT_TRUE(menu);
    EXPECT_EQ(testing::describe_menu(*menu), c.menu);
  }
}

TEST_F(TrayTest, RefreshPutsTheNewMenuOnTheItem) {
  app_->state<UpdateState>().version.set("1.2.0");
  // Refreshing puts a new menu on the item, so the count goes from the one set up to 2 and the
  // newest menu starts with the update entry.
  refresh_tray_menu(*app_, "es");
  EXPECT_EQ(menus_set(), 2u);
  EXPECT_EQ(latest_menu().front(), "update|\u26A0 Actualizar a v1.2.0|on");
}

TEST_F(TrayTest, MenuClicksNavigate) {
  // Clicks reach `on_tray_menu_event` only after it is registered as the menu handler.
  app_->on_menu_event(on_tray_menu_event);
  for (const char* page : {"account", "shortcuts", "feedback"}) backend_->click_menu_item(page);

  auto sent = navigations();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].payload, R"({"page":"account","reason":null})");
  EXPECT_EQ(sent[1].payload, R"({"page":"shortcuts","reason":null})");
  EXPECT_EQ(sent[2].payload, R"({"page":"feedback","reason":null})");
  // A null target means the event is broadcast to every page, and the main window is also made
  // visible.
  for (const auto& record : sent) EXPECT_EQ(record.target, std::nullopt) << "sent to every page";
  EXPECT_TRUE(backend_->window_state("main")->visible);
}

TEST_F(TrayTest, OtherClicksAreIgnored) {
  // Ids are compared exactly, so a change of case ("Quit", "Update"), a trailing space, an empty
  // id or the tray's own id each do nothing.
  for (const char* id : {"Update", "Quit", "quit ", "Feedback", "", "main-tray"}) {
    SCOPED_TRACE(id);
    on_tray_menu_event(*app_, shell::MenuEvent{id});
  }
  EXPECT_TRUE(navigations().empty());
  EXPECT_FALSE(backend_->window_state("main")->visible);
  // No exit was asked for: the loop still runs its queued work and ends with the code given here.
  EXPECT_EQ(backend_->run_loop([this] { backend_->exit_loop(7); }), 7);
}

TEST_F(TrayTest, QuitEndsTheLoopWithZero) {
  // The "quit" item asks the loop to end with code 0.
  EXPECT_EQ(backend_->run_loop([this] { on_tray_menu_event(*app_, shell::MenuEvent{"quit"}); }), 0);
}

TEST_F(TrayTest, NavigatePayloads) {
  // A reason is sent as a JSON string, and nullopt is sent as null.
  navigate(*app_, "account", "signin_required");
  navigate(*app_, "feedback", std::nullopt);
  auto sent = navigations();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload, R"({"page":"account","reason":"signin_required"})");
  EXPECT_EQ(sent[1].payload, R"({"page":"feedback","reason":null})");
}

TEST(Navigate, WithoutAMainWindowEmitsNothing) {
  auto backend = std::make_shared<shell::HeadlessBackend>();
  auto context = generate_context(testing::no_pages());
  // The context's main window gets the label "elsewhere" instead of "main", and `navigate` then
  // emits nothing.
  context.main_window.label = "elsewhere";
  auto app = testing::assemble_app(backend, std::move(context));
  ASSERT_TRUE(app);
  navigate(*app, "account", std::nullopt);
  EXPECT_TRUE(backend->emitted().empty());
}

TEST(StringTable, ExactCaseSensitiveMembership) {
  EXPECT_TRUE(in_string_table(kSupportedLocales, "pt-BR"));
  // Membership is an exact byte comparison: a different case, a trailing space, the empty string
  // and a bare prefix such as "pt" are all left out.
  for (std::string_view text : {"pt-br", "EN", "en ", "", "pt"}) EXPECT_FALSE(in_string_table(kSupportedLocales, text)) << text;
}

// The word of the pages' catalog `catalog` (a locale file's text) for `key` in its block `block`.
std::string catalog_word(const std::string& catalog, std::string_view block, std::string_view key) {
  // The block opens at a two-space indent as "\n  nav: {" and ends at the next "\n  },"; keys sit
  // at a four-space indent. For a catalog containing "\n  nav: {\n    account: \"Compte\",\n  },"
  // the word for block "nav" and key "account" is "Compte", the text up to the next double quote.
  const std::size_t start = catalog.find(fmt::format("\n  {}: {{", block));
  const std::size_t end = catalog.find("\n  },", start);
  const std::string field = fmt::format("\n    {}: \"", key);
  const std::size_t at = catalog.find(field, start);
  // A key found only after the block's end belongs to another block, so it counts as missing as
  // well.
  if (start == std::string::npos || at == std::string::npos || at > end) return "(missing)";
  const std::size_t from = at + field.size();
  return catalog.substr(from, catalog.find('"', from) - from);
}

// Separators and other non-item entries are skipped, and a missing id yields "(missing)", so the
// mismatch shows up in an EXPECT rather than as a crash.
std::string item_text(const shell::Menu& menu, std::string_view id) {
  for (const auto& entry : menu.entries)
    if (const auto* item = std::get_if<shell::MenuItem>(&entry); item && item->id == id) return item->text;
  return "(missing)";
}

// The core words a few texts itself (the status-bar menu, the notice, the tooltip) in tables of its
// own: one for every catalog the pages have, with the menu's Account and Shortcuts as the pages'
// sidebar words them.
TEST_F(TrayTest, TheCoresOwnTextsKeepInStepWithThePagesCatalogs) {
  std::set<std::string> catalogs;
  // The catalogs are the ".js" files in the pages' locale directory, and their stems must equal
  // the supported codes exactly.
  for (const auto& entry : fs::directory_iterator(PARLUNE_PAGE_LOCALES_DIR))
    if (entry.path().extension() == ".js") catalogs.insert(entry.path().stem().string());
  EXPECT_EQ(catalogs, std::set<std::string>(kSupportedLocales.begin(), kSupportedLocales.end()));
  for (const std::string& locale : catalogs) {
    SCOPED_TRACE(locale);
    std::ifstream in(fs::path(PARLUNE_PAGE_LOCALES_DIR) / (locale + ".js"), std::ios::binary);
    const std::string catalog(std::istreambuf_iterator<char>(in), {});
    auto menu = build_tray_menu(*app_, locale);
    ASSERT_TRUE(menu) << menu.error().message;
    // The menu's Account and Shortcuts entries must use the same words as the pages' "nav" block
    // in that catalog.
    EXPECT_EQ(item_text(*menu, "account"), catalog_word(catalog, "nav", "account"));
    EXPECT_EQ(item_text(*menu, "shortcuts"), catalog_word(catalog, "nav", "shortcuts"));
    // English is the fallback itself, so checking that its texts differ from English would prove
    // nothing.
    if (locale == "en") continue;
    // A locale missing from a table would fall back to English.
    EXPECT_NE(item_text(*menu, "quit"), "Quit");
    EXPECT_NE(no_selection_notice_text(locale), no_selection_notice_text("en"));
  }
}

}  // namespace
}  // namespace parlune
