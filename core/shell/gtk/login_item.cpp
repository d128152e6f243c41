// Open at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/parlune.desktop (or
// ~/.config/autostart/). The session starts every entry there that is not marked Hidden; open at
// login is on when that entry starts this program.

#include <fmt/format.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "glib_error.hpp"
#include "gtk_facilities.hpp"
#include "parlune/shell/file_read.hpp"

namespace parlune::shell::gtk {
namespace {

constexpr std::string_view kEntryName = "parlune.desktop";
// Our entry takes a few hundred bytes; a longer file is not one of ours.
constexpr std::size_t kEntryLimit = 64 * 1024;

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

// The program that an Exec value runs: its first argument, once the field-code percent doubling and
// the quoting are undone; none when the value does not parse.
std::optional<std::string> program_of(std::string_view exec) {
  std::string unescaped;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    unescaped += exec[i];
    if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
  }
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(unescaped.c_str(), nullptr, &argv, nullptr)) return std::nullopt;
  std::string program(argv[0]);
  g_strfreev(argv);
  return program;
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
    // Read like a settings file: never blocking on what stands there, and never read whole.
    auto text = read_file_start(*path, kEntryLimit + 1);
    if (!text) return std::unexpected(text.error());
    if (!*text || (*text)->size() > kEntryLimit) return false;
    return starts_this_program(**text);
  }

 private:
  // Whether the session would start this program from the entry `text`: one it can parse, not marked
  // Hidden, whose Exec runs this executable (with any arguments).
  bool starts_this_program(const std::string& text) const {
    GKeyFile* file = g_key_file_new();
    bool starts = false;
    if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
      const bool hidden = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
      gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
      starts = !hidden && exec != nullptr && program_of(exec) == executable_;
      g_free(exec);
    }
    g_key_file_free(file);
    return starts;
  }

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
