#include "support/replace_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "parlune/shell/log.hpp"

namespace parlune {

namespace {

// Hidden and in the same directory, so that the rename stays on one file system; mkostemp fills the
// six X with letters and digits.
constexpr std::string_view kTempPrefix = ".parlune-update-";
constexpr std::size_t kTempRandomChars = 6;

std::string temp_pattern(const std::string& directory) {
  return fmt::format("{}/{}{}", directory, kTempPrefix, std::string(kTempRandomChars, 'X'));
}

bool is_temp_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || name.size() != kTempPrefix.size() + kTempRandomChars) return false;
  for (char c : name.substr(kTempPrefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string directory_of(const std::string& target) {
  return std::filesystem::path(target).parent_path().string();
}

std::unexpected<shell::Error> os_failure(std::string_view doing, const std::string& path, int error) {
  return shell::fail(fmt::format("{} {}: {}", doing, path, std::strerror(error)));
}

// Closes the descriptor and removes the temporary file unless the rename took it over.
class TempFile {
 public:
  explicit TempFile(std::string pattern) : path_(std::move(pattern)) { fd_ = ::mkostemp(path_.data(), O_CLOEXEC); }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_ && fd_ != -1) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor; answers the close's errno, or 0.
  int close() {
    int result = ::close(fd_);
    fd_ = -2;  // closed, but the file still exists
    return result == 0 ? 0 : errno;
  }
  void renamed() { renamed_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool renamed_ = false;
};

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

shell::Result<void> replace_file(const std::string& target, std::span<const std::uint8_t> bytes) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return os_failure("cannot read", target, errno);
  if (!S_ISREG(old.st_mode)) return shell::fail(fmt::format("not a regular file: {}", target));
  const std::string directory = directory_of(target);

  TempFile temp(temp_pattern(directory));
  if (temp.fd() < 0) return os_failure("cannot write beside", target, errno);
  if (::fchmod(temp.fd(), old.st_mode & 0777) != 0) return os_failure("cannot set the mode of", temp.path(), errno);
  if (int error = write_all(temp.fd(), bytes)) return os_failure("cannot write", temp.path(), error);
  if (::fsync(temp.fd()) != 0) return os_failure("cannot flush", temp.path(), errno);
  if (int error = temp.close()) return os_failure("cannot close", temp.path(), error);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return os_failure("cannot replace", target, errno);
  temp.renamed();

  // The new name is only durable once the directory is flushed. The file is already in place, so a
  // failure here is reported but not undone: renaming back could lose both.
  int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0)
    log::failure("failed to flush {} after the update: {}", directory, std::strerror(errno));
  if (dir >= 0) ::close(dir);
  return {};
}

shell::Result<void> check_writable_beside(const std::string& target) {
  TempFile probe(temp_pattern(directory_of(target)));
  if (probe.fd() < 0) return os_failure("cannot write beside", target, errno);
  return {};
}

std::vector<std::string> remove_leftover_replacements(const std::string& target) {
  std::vector<std::string> removed;
  const std::string directory = directory_of(target);
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return removed;
  const int dir = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temp_name(entry->d_name)) continue;
    // Looked at without following a link: only our own kind of file goes.
    struct stat found {};
    if (::fstatat(dir, entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode)) continue;
    if (::unlinkat(dir, entry->d_name, 0) != 0) {
      log::failure("failed to remove {}/{}: {}", directory, entry->d_name, std::strerror(errno));
      continue;
    }
    removed.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return removed;
}

}  // namespace parlune
