#include "support/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "parlune/shell/file_read.hpp"
#include "parlune/shell/log.hpp"
#include "support/build_settings.hpp"
#include "support/text.hpp"

namespace parlune {

constexpr log::Topic kOnboardingLog{"onboarding"};

namespace fs = std::filesystem;

namespace {

std::string io_error_text(int error) { return std::generic_category().message(error); }

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failing close can be reported.
  std::error_code close() {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return {errno, std::generic_category()};
    return {};
  }

 private:
  int fd_;
};

std::error_code last_error() { return {errno, std::generic_category()}; }

// Creates the file's directory with every missing ancestor (mode 0777, less the umask).
std::error_code create_parent(const fs::path& file) {
  std::error_code error;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), error);
  return error;
}

std::error_code write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// A new file beside `file` that nothing else can have opened: O_EXCL refuses any existing entry,
// a planted link included. Mode 0666, less the umask, like the file it will replace.
int create_temporary(const fs::path& file, fs::path& temporary, std::error_code& error) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = file.parent_path() /
                fmt::format(".{}.{}-{}.tmp", file.filename().native(), ::getpid(), counter.fetch_add(1));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    error = last_error();
    if (errno != EEXIST) break;
  }
  return -1;
}

// Makes the rename itself survive a crash; the new content is already in place when this fails.
void sync_directory(const fs::path& directory) {
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0)
    log::failure("could not sync {}: {}", directory.native(), io_error_text(errno));
}

// Writes all of `content` to a temporary file in the same directory, flushes it to disk and renames
// it over `file`: readers see the old file or the new one, never a part, and a link at `file` is
// replaced by the new file instead of being followed.
std::error_code replace_whole(const fs::path& file, std::string_view content) {
  fs::path temporary;
  std::error_code error;
  Fd fd(create_temporary(file, temporary, error));
  if (fd.get() < 0) return error;
  error = write_all(fd.get(), content);
  if (!error && ::fsync(fd.get()) != 0) error = last_error();
  if (auto closed = fd.close(); !error) error = closed;
  if (!error && ::rename(temporary.c_str(), file.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  sync_directory(file.parent_path());
  return {};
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
    kOnboardingLog.failure("no app config dir; '{}' marker not persisted", name);
    return;
  }
  if (auto error = create_parent(*path)) {
    kOnboardingLog.failure("could not create {}: {}", path->parent_path().native(), error.message());
    return;
  }
  if (auto error = replace_whole(*path, "")) {
    kOnboardingLog.failure("could not write {}: {}", path->native(), error.message());
  }
}

void remove_marker(std::string_view name) {
  auto path = config_file_path(name);
  if (!path) return;
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    kOnboardingLog.failure("could not remove {}: {}", path->native(), io_error_text(errno));
}

Result<std::optional<std::string>> read_setting_text(std::string_view name) {
  auto path = config_file_path(name);
  if (!path) return std::optional<std::string>();
  // One byte more than a value may take, to tell a longer file.
  auto content = shell::read_file_start(*path, kSettingReadLimit + 1);
  if (!content || !*content) return content;
  if ((*content)->size() > kSettingReadLimit || !is_valid_utf8(**content)) return std::optional<std::string>();
  return std::optional(std::string(trim(**content)));
}

Result<std::optional<std::string>> read_setting(std::string_view name,
                                                std::initializer_list<std::string_view> accepted) {
  auto value = read_setting_text(name);
  if (!value || !*value) return value;
  for (std::string_view candidate : accepted)
    if (**value == candidate) return value;
  return std::optional<std::string>();
}

Result<void> write_setting(std::string_view name, std::string_view value) {
  auto path = config_file_path(name);
  if (!path) return shell::fail("no app config dir");
  if (auto error = create_parent(*path))
    return shell::fail(fmt::format("could not create {}: {}", path->parent_path().native(), error.message()));
  if (auto error = replace_whole(*path, value))
    return shell::fail(fmt::format("could not write {}: {}", path->native(), error.message()));
  return {};
}

Result<void> remove_setting(std::string_view name) {
  auto path = config_file_path(name);
  if (!path) return shell::fail("no app config dir");
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    return shell::fail(fmt::format("could not remove {}: {}", path->native(), io_error_text(errno)));
  return {};
}

}  // namespace parlune
