#include "support/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "support/build_settings.hpp"
#include "support/text.hpp"

namespace parlune {

namespace fs = std::filesystem;

namespace {

std::string io_error_text(int error) { return std::generic_category().message(error); }

// Creates the file's directory with every missing ancestor (mode 0777, less the umask).
std::error_code create_parent(const fs::path& file) {
  std::error_code error;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), error);
  return error;
}

// Creates or truncates the file (mode 0666, less the umask) and writes all of `content`.
std::error_code write_whole(const fs::path& file, std::string_view content) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code error;
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = {errno, std::generic_category()};
      break;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0 && !error) error = {errno, std::generic_category()};
  return error;
}

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

}  // namespace

std::optional<fs::path> app_support_dir() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home && fs::path(config_home).is_absolute()) return fs::path(config_home) / build::app_identifier();
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / ".config" / build::app_identifier();
}

std::optional<fs::path> config_file_path(std::string_view name) {
  auto dir = app_support_dir();
  if (!dir) return std::nullopt;
  return *dir / name;
}

bool marker_exists(std::string_view name) {
  auto path = config_file_path(name);
  if (!path) return false;
  std::error_code error;
  (void)fs::status(*path, error);
  return !error;
}

void write_marker(std::string_view name) {
  auto path = config_file_path(name);
  if (!path) {
    fmt::print(stderr, "onboarding: no app config dir; '{}' marker not persisted\n", name);
    return;
  }
  if (auto error = create_parent(*path)) {
    fmt::print(stderr, "onboarding: could not create {}: {}\n", path->parent_path().native(), error.message());
    return;
  }
  if (auto error = write_whole(*path, "")) {
    fmt::print(stderr, "onboarding: could not write {}: {}\n", path->native(), error.message());
  }
}

void remove_marker(std::string_view name) {
  auto path = config_file_path(name);
  if (!path) return;
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    fmt::print(stderr, "onboarding: could not remove {}: {}\n", path->native(), io_error_text(errno));
}

std::optional<std::string> read_setting_text(std::string_view name) {
  auto path = config_file_path(name);
  if (!path) return std::nullopt;
  auto content = read_whole(*path);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return std::string(trim(*content));
}

std::optional<std::string> read_setting(std::string_view name, std::initializer_list<std::string_view> accepted) {
  auto value = read_setting_text(name);
  if (!value) return std::nullopt;
  for (std::string_view candidate : accepted)
    if (*value == candidate) return value;
  return std::nullopt;
}

Result<void> write_setting(std::string_view name, std::string_view value) {
  auto path = config_file_path(name);
  if (!path) return shell::fail("no app config dir");
  if (auto error = create_parent(*path)) return shell::fail(error.message());
  if (auto error = write_whole(*path, value)) return shell::fail(error.message());
  return {};
}

Result<void> remove_setting(std::string_view name) {
  auto path = config_file_path(name);
  if (!path) return shell::fail("no app config dir");
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return shell::fail(io_error_text(errno));
  return {};
}

}  // namespace parlune
