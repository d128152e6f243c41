// Open at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/parlune.desktop (or
// ~/.config/autostart/). The session starts every entry there that is not marked Hidden.

#include <fmt/format.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "glib_error.hpp"
#include "gtk_facilities.hpp"

namespace parlune::shell::gtk {
namespace {

constexpr std::string_view kEntryName = "parlune.desktop";

Result<std::string> autostart_dir() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && config_home[0] == '/') return fmt::format("{}/autostart", config_home);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return fail("no home directory for the autostart entry");
  return fmt::format("{}/.config/autostart", home);
}

// A value of type string or localestring: backslash and control characters are escaped.
std::string escape_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// One argument of the Exec key: quoted when it holds a reserved character, with ", `, $ and \ escaped
// inside the quotes, and % doubled so that it is not read as a field code.
std::string exec_argument(std::string_view argument) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string body;
  for (char c : argument) {
    if (c == '%') {
      body += "%%";
    } else {
      if (c == '"' || c == '`' || c == '$' || c == '\\') body += '\\';
      body += c;
    }
  }
  bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  return quote ? fmt::format("\"{}\"", body) : body;
}

class AutostartEntry final : public LoginItem {
 public:
  AutostartEntry(std::string app_name, std::string executable, std::vector<std::string> args)
      : app_name_(std::move(app_name)), executable_(std::move(executable)), args_(std::move(args)) {}

  Result<void> enable() override {
    auto dir = autostart_dir();
    if (!dir) return std::unexpected(dir.error());
    if (g_mkdir_with_parents(dir->c_str(), 0700) != 0)
      return fail(fmt::format("could not create {}: {}", *dir, std::strerror(errno)));
    std::string path = fmt::format("{}/{}", *dir, kEntryName);
    std::string text = entry_text();
    GError* error = nullptr;
    if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error))
      return glib_error(fmt::format("could not write {}", path), error);
    return {};
  }

  Result<void> disable() override {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    if (g_unlink(path->c_str()) != 0 && errno != ENOENT)
      return fail(fmt::format("could not remove {}: {}", *path, std::strerror(errno)));
    return {};
  }

  Result<bool> is_enabled() override {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    if (!g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) return false;
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    Result<bool> answer = true;
    if (!g_key_file_load_from_file(file, path->c_str(), G_KEY_FILE_NONE, &error)) {
      // The session ignores an entry it cannot parse; one it cannot read is an error worth telling.
      if (error != nullptr && error->domain == G_KEY_FILE_ERROR) {
        answer = false;
        g_clear_error(&error);
      } else {
        answer = glib_error(fmt::format("could not read {}", *path), error);
      }
    } else {
      gboolean hidden = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
      answer = !hidden;
    }
    g_key_file_free(file);
    return answer;
  }

 private:
  static Result<std::string> entry_path() {
    auto dir = autostart_dir();
    if (!dir) return std::unexpected(dir.error());
    return fmt::format("{}/{}", *dir, kEntryName);
  }

  std::string entry_text() const {
    std::string exec = exec_argument(executable_);
    for (const auto& arg : args_) exec += " " + exec_argument(arg);
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={}\n"
        "Terminal=false\n",
        escape_value(app_name_), escape_value(exec));
  }

  std::string app_name_;
  std::string executable_;
  std::vector<std::string> args_;
};

}  // namespace

Result<std::shared_ptr<LoginItem>> make_login_item(const LoginItemSettings& settings) {
  auto executable = running_executable();
  if (!executable) return std::unexpected(executable.error());
  return std::make_shared<AutostartEntry>(settings.app_name, std::move(*executable), settings.args);
}

}  // namespace parlune::shell::gtk
